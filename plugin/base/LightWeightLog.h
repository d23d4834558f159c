#pragma once

#include <QObject>
#include <QString>

#include "common/LogLine.h"

class QThread;
class WriteLogThread;

// Lorimex's log front end: takes the time and hands the message to the writer thread, which
// masks, formats and writes it, so callers never wait for the disk nor wake a thread per line.
// Lines go to "<program folder>/Log/Plugin" unless "Enable/PrintLogEn" of "ClientCfg.ini" beside
// the program is 0. Callable from every thread.
class LightWeightLog : public QObject
{
    Q_OBJECT

public:
    // Created on first use, on the main thread before any other thread of the program runs.
    static LightWeightLog* getInstance();
    // Creates the instance for the folder `appFolder` in place of the program's folder; for
    // tests, before the first getInstance.
    static LightWeightLog* initInstance(const QString& appFolder);

    // `level` 0, 1 or 2 as LogLevel; any other level writes the bare message. Secrets are masked.
    void printLog(const QString& message, const QString& functionName, int level);
    // Logs `prefix` and the page message `text` as messageForLog shows it (read and masked),
    // at level LOG_NORMAL; the reading is done by the writer, off the caller's thread. Text
    // longer than kMaxPageMessageChars is logged as its length only.
    void printPageMessage(const QString& prefix, const QString& text, const QString& functionName);
    static QString currentTimeString();
    // Longer than any request a page may send: what is past it is refused unread anyway, and a
    // page flooding megabytes of it queued them whole while the writer caught up.
    static constexpr int kMaxPageMessageChars = 65536;

    bool isEnabled() const { return m_bEnabled; }
    // Waits until every line logged so far is on disk.
    void flush();
    // Writes what is queued and stops the writer; lines logged afterwards are lost. For the
    // program's end, when no other thread logs any more.
    void shutdown();

private:
    explicit LightWeightLog(const QString& appFolder);

    bool m_bEnabled = true;
    WriteLogThread* m_pWriter = nullptr;
    QThread* m_pWriterThread = nullptr;
};

// Shorthand for LightWeightLog::getInstance()->printLog.
void printPluginLog(const QString& message, const char* functionName, int level = LOG_NORMAL);
// Shorthand for LightWeightLog::getInstance()->printPageMessage.
void printPluginPageMessage(const QString& prefix, const QString& text, const char* functionName);
