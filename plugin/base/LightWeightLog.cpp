#include "LightWeightLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QThread>

#include "WriteLogThread.h"

namespace {

LightWeightLog* g_pInstance = nullptr;

// The writer ends with the application object at the latest: a batch it wrote later, while the
// end of the process takes the libraries' state down (the regular expressions' thread storage
// among it), crashed the process after its work was done.
void stopWriterWithTheApplication()
{
    g_pInstance->shutdown();
}

} // namespace

LightWeightLog* LightWeightLog::getInstance()
{
    return g_pInstance ? g_pInstance : initInstance(QCoreApplication::applicationDirPath());
}

LightWeightLog* LightWeightLog::initInstance(const QString& appFolder)
{
    if (!g_pInstance) {
        g_pInstance = new LightWeightLog(appFolder);
        qAddPostRoutine(stopWriterWithTheApplication);
    }
    return g_pInstance;
}

LightWeightLog::LightWeightLog(const QString& appFolder)
{
    QSettings settings(appFolder + QStringLiteral("/ClientCfg.ini"), QSettings::IniFormat);
    m_bEnabled = settings.value(QStringLiteral("Enable/PrintLogEn"), 1).toBool();
    if (!m_bEnabled)
        return;

    m_pWriter = new WriteLogThread(appFolder + QStringLiteral("/Log/Plugin"));
    m_pWriterThread = new QThread;
    m_pWriterThread->setObjectName(QStringLiteral("log writer"));
    m_pWriter->moveToThread(m_pWriterThread);
    // Normal priority, not idle: on a busy machine an idle-priority writer got almost no
    // processor time, so lines piled up, threads that logged waited on its queue's lock while
    // it was preempted holding it, and the program's end waited many seconds for its last
    // lines. An ordinary user cannot raise a thread out of idle priority again.
    m_pWriterThread->start();
}

void LightWeightLog::printLog(const QString& message, const QString& functionName, int level)
{
    if (!m_bEnabled)
        return;
    m_pWriter->enqueue({level, functionName, QDateTime::currentMSecsSinceEpoch(), message});
}

void LightWeightLog::printPageMessage(const QString& prefix, const QString& text,
                                      const QString& functionName)
{
    if (!m_bEnabled)
        return;
    if (text.size() > kMaxPageMessageChars) {
        printLog(prefix +
                     QStringLiteral("<%1 characters, longer than any request>").arg(text.size()),
                 functionName, LOG_NORMAL);
        return;
    }
    m_pWriter->enqueue(
        {LOG_NORMAL, functionName, QDateTime::currentMSecsSinceEpoch(), prefix, text});
}

QString LightWeightLog::currentTimeString()
{
    return currentLogTimeString();
}

void LightWeightLog::flush()
{
    if (m_pWriterThread && m_pWriterThread->isRunning())
        QMetaObject::invokeMethod(m_pWriter, &WriteLogThread::flush, Qt::BlockingQueuedConnection);
}

void LightWeightLog::shutdown()
{
    if (!m_pWriterThread)
        return;
    // The flush writes every line queued so far; lines logged afterwards are lost.
    flush();
    m_pWriterThread->quit();
    m_pWriterThread->wait();
}

void printPluginLog(const QString& message, const char* functionName, int level)
{
    LightWeightLog::getInstance()->printLog(message, QLatin1String(functionName), level);
}

void printPluginPageMessage(const QString& prefix, const QString& text, const char* functionName)
{
    LightWeightLog::getInstance()->printPageMessage(prefix, text, QLatin1String(functionName));
}
