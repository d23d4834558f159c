#pragma once

#include <vector>

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

// Appends log lines to rotating files "log_<pid>_<yyyyMMddhhmmss>.log" in one folder. Lives on
// a thread of its own. Lines logged from other threads wait in a queue that the writer works
// off in batches, so that logging a line wakes no thread and the request path never waits
// for formatting, masking or the disk.
class WriteLogThread : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxFileBytes = 524288;
    static constexpr int kKeptOlderFiles = 10;
    // How long a queued line may wait before the writer takes it; one wake-up per batch.
    static constexpr int kBatchMs = 25;

    // What a caller hands over; formatted and masked on the writer's thread. A page message's
    // text, when given, is read and logged after `message` as messageForLog shows it.
    struct Entry {
        int level;
        QString function;
        qint64 msecsSinceEpoch;
        QString message;
        QString pageMessage = QString();
    };

    // Creates the folder and removes the oldest files beyond kKeptOlderFiles. A file that a
    // writer of any process still writes is kept and not counted.
    explicit WriteLogThread(const QString& logFolder, qint64 maxFileBytes = kDefaultMaxFileBytes);

    QString logFolder() const { return m_strLogFolder; }

    // Callable from every thread; lines are written in the order they were queued.
    void enqueue(Entry entry);

public slots:
    // Writes one formatted line, masked.
    void writeLog(const QString& strLog);
    // Writes every queued line and puts every line written so far on disk.
    void flush();

private:
    void scheduleBatch();
    void writeBatch();
    void writeEntries(const std::vector<Entry>& entries);
    // Begins a new file first when the current one is past the size limit.
    void appendToFile(const QString& line);
    // Opens a new file, locked before any other plug-in's clean-up can take it.
    void openNewFile();
    QString nextFileName();
    void removeOldestFiles() const;

    QString m_strLogFolder;
    qint64 m_nMaxFileBytes;
    QFile m_file;
    qint64 m_nFileBytes = 0; // counted here: asking the file would flush it on every line
    QString m_strLastBase;   // name of the last file begun, without number and extension
    int m_nSameSecondFiles = 0;

    QMutex m_queueMutex;
    std::vector<Entry> m_queue;
    // Set while the batch timer runs or is about to: queuing a line then needs no wake-up.
    bool m_bBatchScheduled = false;
    QTimer m_batchTimer;
};
