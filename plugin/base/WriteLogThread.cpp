#include "WriteLogThread.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "common/LogLine.h"

WriteLogThread::WriteLogThread(const QString& logFolder, qint64 maxFileBytes)
    : m_strLogFolder(logFolder), m_nMaxFileBytes(maxFileBytes)
{
    writeDebugLine(QStringLiteral("log folder ") + m_strLogFolder);
    QDir().mkpath(m_strLogFolder);
    removeOldestFiles();

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &WriteLogThread::flush);
}

void WriteLogThread::writeLog(const QString& strLog)
{
    if (m_file.isOpen() && m_file.size() > m_nMaxFileBytes) {
        m_file.close();
        removeOldestFiles();
        openNewFile();
    } else if (!m_file.isOpen()) {
        openNewFile();
    }
    if (m_file.isOpen())
        m_file.write(strLog.toLocal8Bit());
    writeDebugLine(strLog);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void WriteLogThread::flush()
{
    if (m_file.isOpen())
        m_file.flush();
}

void WriteLogThread::openNewFile()
{
    const QString base =
        QStringLiteral("%1/log_%2_%3")
            .arg(m_strLogFolder)
            .arg(QCoreApplication::applicationPid())
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    // Files begun within the same second are numbered on, so that none is written over and
    // their names sort in the order they were begun.
    if (base != m_strLastBase) {
        m_strLastBase = base;
        m_nSameSecondFiles = 0;
    }
    QString name;
    do {
        name = m_nSameSecondFiles == 0 ? base + QStringLiteral(".log")
                                       : QStringLiteral("%1_%2.log")
                                             .arg(base)
                                             .arg(m_nSameSecondFiles, 3, 10, QLatin1Char('0'));
        ++m_nSameSecondFiles;
    } while (QFile::exists(name));
    m_file.setFileName(name);
    m_file.open(QIODevice::ReadWrite | QIODevice::Append);
}

void WriteLogThread::removeOldestFiles() const
{
    QDir dir(m_strLogFolder);
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden);
    // Newest first; names break ties, and later names of one second are the newer files.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime timeA = a.lastModified(), timeB = b.lastModified();
        return timeA != timeB ? timeA > timeB : a.fileName() > b.fileName();
    });
    for (int i = kKeptOlderFiles; i < files.size(); ++i)
        QFile::remove(files[i].filePath());
}
