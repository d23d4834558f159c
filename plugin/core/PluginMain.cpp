#include "PluginMain.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QtDebug>

#include "CPluginManage.h"
#include "LinkReader.h"
#include "ListenThread.h"
#include "PluginArguments.h"
#include "common/MaskedDebugOutput.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/CrossThreadTypes.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/media/VoiceCustom.h"

namespace {

// How long the end of the program waits for a thread that is still busy.
constexpr int kThreadStopTimeoutMs = 3000;

void applyStyleSheet(QApplication& app)
{
    QFile file(QStringLiteral("%1/style.ss").arg(QCoreApplication::applicationDirPath()));
    if (file.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(file.readAll()));
}

QString argument(int argc, char* argv[], int index)
{
    return index < argc ? QString::fromLocal8Bit(argv[index]) : QString();
}

// The device-library settings hold the page's account and user data: they come in a file of
// Sentamo's private folder, never on the command line that every user may read, and the file
// goes once it is read.
QString takeSdkInfo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        printPluginLog(QStringLiteral("device-library settings %1 not readable").arg(path), "main",
                       LOG_ERROR);
        return QString();
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.remove();
    return text;
}

} // namespace

int runLorimex(int argc, char* argv[])
{
    maskDebugOutput();
    PluginArguments arguments;
    try {
        arguments = parsePluginArguments(argc, argv);
    } catch (const PluginArgumentError& error) {
        std::fprintf(stderr, "Lorimex: %s\n", error.what());
        return EXIT_FAILURE;
    }
    for (int i = 0; i < argc && i <= 5; ++i)
        qDebug().noquote() << QStringLiteral("argv%1=").arg(i) << argument(argc, argv, i);
    QCoreApplication::addLibraryPath(arguments.strWorkFolder);

    QApplication app(argc, argv);
    printPluginLog(QStringLiteral("argv0=%1, argv1=%2, argv2=%3, argv3=%4, argv4=%5, argv5=%6")
                       .arg(argument(argc, argv, 0), argument(argc, argv, 1),
                            argument(argc, argv, 2), argument(argc, argv, 3),
                            argument(argc, argv, 4), argument(argc, argv, 5)),
                   "main");
    printPluginLog(QStringLiteral("start plugin"), "main");

    applyStyleSheet(app);
    registerCrossThreadTypes();
    CDataCenter* dataCenter = CDataCenter::getInstance();
    if (!arguments.strSdkInfoFile.isEmpty())
        dataCenter->InitSDKInfo(takeSdkInfo(arguments.strSdkInfoFile));
    dataCenter->setSessionId(arguments.nSessionID);
    // A voice an earlier session of this id left behind is not this session's.
    VoiceCustom::removeSessionVoice();

    // Neither is ever deleted: library callbacks may still reach them while the process ends.
    auto* dispatcher = new CPluginManage(arguments.strWndHandle, arguments.nSessionID);
    auto* link = new ListenThread(arguments.strServerName);

    int exitCode = 0;
    if (link->isConnected()) {
        QObject::connect(link, &ListenThread::recvMsgSig, dispatcher,
                         &CPluginManage::onRecvWebsocketMsg);
        QObject::connect(link, &ListenThread::readerStarting, dispatcher,
                         &CPluginManage::setLinkReader, Qt::DirectConnection);
        // First, on the link's thread: what the page sent before it went is not handled.
        QObject::connect(link, &ListenThread::pageGoneSig, dispatcher, &CPluginManage::onPageGone,
                         Qt::DirectConnection);
        QObject::connect(link, &ListenThread::disconnectSig, dispatcher,
                         &CPluginManage::onDisconnect, Qt::BlockingQueuedConnection);
        // Written from the sending thread: an answer does not wait for the link's thread.
        QObject::connect(dispatcher, &CPluginManage::sendWebSocketMsgSig, link,
                         &ListenThread::onSendMsg, Qt::DirectConnection);
        link->start(dispatcher->thread());
        exitCode = app.exec();
    }

    link->stopThread(kThreadStopTimeoutMs);
    dispatcher->stopWorkerThread(kThreadStopTimeoutMs);
    VoiceCustom::removeSessionVoice();
    LightWeightLog::getInstance()->shutdown();
    CDataCenter::releaseInstance();
    return exitCode;
}
