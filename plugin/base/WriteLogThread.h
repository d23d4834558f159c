#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

// Appends log lines to rotating files "log_<pid>_<yyyyMMddhhmmss>.log" in one folder. Lives on
// a thread of its own; lines arrive through writeLog in the order they were logged.
class WriteLogThread : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxFileBytes = 524288;
    static constexpr int kKeptOlderFiles = 10;

    // Creates the folder and removes the oldest files beyond kKeptOlderFiles.
    explicit WriteLogThread(const QString& logFolder, qint64 maxFileBytes = kDefaultMaxFileBytes);

    QString logFolder() const { return m_strLogFolder; }

public slots:
    void writeLog(const QString& strLog);
    // Puts every line written so far on disk.
    void flush();

private:
    void openNewFile();
    void removeOldestFiles() const;

    QString m_strLogFolder;
    qint64 m_nMaxFileBytes;
    QFile m_file;
    QString m_strLastBase; // name of the last file begun, without number and extension
    int m_nSameSecondFiles = 0;
    // Lines reach the disk once the queue of lines has been worked off, not after each line.
    QTimer m_flushTimer;
};
