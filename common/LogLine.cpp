/*
 * Formats log lines: one-off and cached time texts, the prefixed line itself, and its copy to
 * standard error.
 */
#include "LogLine.h"

#include <cstdio>

#include <QDateTime>

QString currentLogTimeString()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss zzz"));
}

QString LogTimeText::of(qint64 msecsSinceEpoch)
{
    // Rounded down, also before 1970.
    const qint64 second = (msecsSinceEpoch - (msecsSinceEpoch < 0 ? 999 : 0)) / 1000;
    // The date text is rebuilt only when the second changes. The minimum start value forces a
    // build on the first call.
    if (second != m_nSecond) {
        m_nSecond = second;
        m_strSecond =
            QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::OffsetFromUTC, m_nOffsetFromUtc)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "));
    }
    const int milli = int(msecsSinceEpoch - second * 1000);
    QString text;
    text.reserve(m_strSecond.size() + 3);
    text += m_strSecond;
    // milli lies between 0 and 999, so its three digits are written one by one with zero padding:
    // 7 gives 007.
    text += QLatin1Char(char('0' + milli / 100));
    text += QLatin1Char(char('0' + milli / 10 % 10));
    text += QLatin1Char(char('0' + milli % 10));
    return text;
}

QString formatLogLine(int level, const QString& function, const QString& timeText,
                      const QString& message)
{
    QString clean = message;
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));

    static const char* const templates[] = {
        " [NORMAL] [%1] [%2] %3\n",
        " [WARNING] [%1] [%2] %3\n",
        " [ERROR] [%1] [%2] %3\n",
    };
    if (level < LOG_NORMAL || level > LOG_ERROR)
        return clean;
    return QString::fromLatin1(templates[level]).arg(function, timeText, clean);
}

void writeDebugLine(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', stderr);
}
