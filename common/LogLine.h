#pragma once

#include <limits>

#include <QString>

// The log line both programs write: level, calling function, local time, message.
enum LogLevel { LOG_NORMAL = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

// "yyyy-MM-dd HH:mm:ss zzz" of the local time.
QString currentLogTimeString();

// The same of many times in a row, at one offset from UTC: the text of each second is made
// once, as making it costs more than the rest of a log line.
class LogTimeText
{
public:
    explicit LogTimeText(int offsetFromUtc) : m_nOffsetFromUtc(offsetFromUtc) {}
    QString of(qint64 msecsSinceEpoch);

private:
    int m_nOffsetFromUtc;
    qint64 m_nSecond = std::numeric_limits<qint64>::min();
    QString m_strSecond; // "yyyy-MM-dd HH:mm:ss " of m_nSecond
};

// Builds one line: levels 0 to 2 get their prefix and a line feed, any other level gives the
// bare message. Carriage returns and line feeds inside the message are removed first, so one
// call gives at most one line.
QString formatLogLine(int level, const QString& function, const QString& timeText,
                      const QString& message);

// Copies a formatted line to the debug output (standard error). Written straight to the stream
// rather than through Qt's message handler, which is not safe to enter from the writer threads
// while a test harness (QtTest) owns it.
void writeDebugLine(const QString& line);
