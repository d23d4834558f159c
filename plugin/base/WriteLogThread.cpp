#include "WriteLogThread.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "common/LogLine.h"
#include "common/LogMask.h"

namespace {

// How long a new file's lock is waited for: another plug-in's clean-up holds it only while it
// looks at the file.
constexpr int kLockWaitMs = 1000;
// How many new files are begun when each was taken away before its lock was held.
constexpr int kNewFileTries = 5;

// A writer holds a lock on the file it writes, whichever plug-in process it runs in, until it
// closes the file or its process ends.
bool lockWrittenFile(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Creates the file `path`, which must be new, and takes its lock. Another plug-in's clean-up may
// look at the file between the two and take the lock for that moment, or even remove the file:
// the lock is waited for, and the file is kept only when it still stands under its name once
// the lock is held. Where the file system keeps no locks, no clean-up can take it either. The
// descriptor, or -1.
int createLockedFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const QDeadlineTimer deadline(kLockWaitMs);
    while (!lockWrittenFile(fd) && (errno == EWOULDBLOCK || errno == EINTR)) {
        if (deadline.hasExpired()) {
            ::close(fd);
            return -1;
        }
        QThread::usleep(200);
    }
    struct stat opened = {}, named = {};
    if (::fstat(fd, &opened) != 0 || ::stat(name.constData(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    LogTimeText times(QDateTime::currentDateTime().offsetFromUtc());
    QString debugText;
    for (const Entry& entry : entries) {
        const QString message = entry.pageMessage.isNull()
                                    ? entry.message
                                    : entry.message + messageForLog(entry.pageMessage);
        const QString line = formatLogLine(entry.level, entry.function,
                                           times.of(entry.msecsSinceEpoch), maskSecrets(message));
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
    m_nFileBytes = 0;
    for (int tries = 0; tries < kNewFileTries; ++tries) {
        const int fd = createLockedFile(nextFileName());
        if (fd < 0)
            continue;
        if (m_file.open(fd, QIODevice::ReadWrite | QIODevice::Append,
                        QFileDevice::AutoCloseHandle)) {
            m_nFileBytes = m_file.size();
            return;
        }
        ::close(fd);
    }
}

QString WriteLogThread::nextFileName()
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
    return name;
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
