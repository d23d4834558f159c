#pragma once

#include <functional>

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

// Sub-folders of the host's log root.
enum LogFolder {
    LOG_FOLDER_PLUGIN = 0,
    LOG_FOLDER_TAMO = 1,
    LOG_FOLDER_DIY = 2,
    LOG_FOLDER_AUTO = 3
};

// How far back day files are kept when the root is set.
enum LogPurgeMode { LOG_PURGE_WEEK = 0, LOG_PURGE_MONTH = 1, LOG_PURGE_NONE = 2 };

// Sentamo's log writer: synchronous, one file a day per sub-folder; secrets are masked
// (common/LogMask.h) in the file and on standard error alike.
class CLogWriter
{
public:
    using Clock = std::function<QDateTime()>;

    static CLogWriter* getInstance();

    // The switch is read from "Enable/PrintLogEn" of `settingsFile` once, here.
    explicit CLogWriter(const QString& settingsFile, Clock clock = &QDateTime::currentDateTime);
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    void setLogRoot(const QString& root, int purgeMode);
    int writeLog(const QString& msg, const QString& func, int level, int folder);

    bool isPrintEnabled() const { return m_bPrint; }

    static QString folderName(int folder);

private:
    void purgeOldDays(const QString& cutOffDay) const;

    QMutex m_mutex;
    QFile m_file;
    bool m_bPrint = true;
    QString m_strLogRoot;
    QString m_strDay;
    Clock m_clock;
};
