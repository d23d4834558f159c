#include "WriteLogThread.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "common/LogLine.h"
#include "common/LogMask.h"

namespace {

// A writer holds a lock on the file it writes, whichever plug-in process it runs in, until it
// closes the file or its process ends.
bool lockWrittenFile(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

WriteLogThread::WriteLogThread(const QString& logFolder, qint64 maxFileBytes)
    : m_strLogFolder(logFolder), m_nMaxFileBytes(maxFileBytes), m_batchTimer(this)
{
    writeDebugLine(QStringLiteral("log folder ") + m_strLogFolder);
    QDir().mkpath(m_strLogFolder);
    removeOldestFiles();

    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(kBatchMs);
    connect(&m_batchTimer, &QTimer::timeout, this, &WriteLogThread::writeBatch);
}

void WriteLogThread::enqueue(Entry entry)
{
    bool wake = false;
    {
        QMutexLocker locker(&m_queueMutex);
        m_queue.push_back(std::move(entry));
        wake = !m_bBatchScheduled;
        m_bBatchScheduled = true;
    }
    if (wake)
        QMetaObject::invokeMethod(this, &WriteLogThread::scheduleBatch, Qt::QueuedConnection);
}

void WriteLogThread::writeLog(const QString& strLog)
{
    const QString line = maskSecrets(strLog);
    appendToFile(line);
    writeDebugLine(line);
}

void WriteLogThread::flush()
{
    std::vector<Entry> entries;
    {
        QMutexLocker locker(&m_queueMutex);
        entries.swap(m_queue);
    }
    writeEntries(entries);
    if (m_file.isOpen())
        m_file.flush();
}

void WriteLogThread::scheduleBatch()
{
    if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

void WriteLogThread::writeBatch()
{
    std::vector<Entry> entries;
    {
        QMutexLocker locker(&m_queueMutex);
        entries.swap(m_queue);
        // A turn that finds nothing ends the batches: the next line queued wakes the writer.
        if (entries.empty()) {
            m_bBatchScheduled = false;
            return;
        }
    }
    writeEntries(entries);
    if (m_file.isOpen())
        m_file.flush();
    m_batchTimer.start();
}

void WriteLogThread::writeEntries(const std::vector<Entry>& entries)
{
    if (entries.empty())
        return;
    // One look at the time zone per batch: each conversion to local time would read it again.
    const int offsetFromUtc = QDateTime::currentDateTime().offsetFromUtc();
    QString debugText;
    for (const Entry& entry : entries) {
        const QDateTime time =
            QDateTime::fromMSecsSinceEpoch(entry.msecsSinceEpoch, Qt::OffsetFromUTC, offsetFromUtc);
        const QString message = entry.pageMessage.isNull()
                                    ? entry.message
                                    : entry.message + messageForLog(entry.pageMessage);
        const QString line =
            formatLogLine(entry.level, entry.function, logTimeString(time), maskSecrets(message));
        appendToFile(line);
        debugText += line;
        if (!line.endsWith(QLatin1Char('\n')))
            debugText += QLatin1Char('\n');
    }
    writeDebugLine(debugText);
}

void WriteLogThread::appendToFile(const QString& line)
{
    if (m_file.isOpen() && m_nFileBytes > m_nMaxFileBytes) {
        m_file.close();
        removeOldestFiles();
        openNewFile();
    } else if (!m_file.isOpen()) {
        openNewFile();
    }
    if (m_file.isOpen()) {
        const qint64 written = m_file.write(line.toLocal8Bit());
        if (written > 0)
            m_nFileBytes += written;
    }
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
    if (m_file.isOpen())
        lockWrittenFile(m_file.handle());
    m_nFileBytes = m_file.isOpen() ? m_file.size() : 0;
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
    // Files that other writers hold stay, and count for none of the ten.
    int kept = 0;
    for (const QFileInfo& file : files) {
        const int fd = ::open(QFile::encodeName(file.filePath()).constData(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && !lockWrittenFile(fd);
        if (!held && kept++ >= kKeptOlderFiles)
            QFile::remove(file.filePath());
        if (fd >= 0)
            ::close(fd);
    }
}
