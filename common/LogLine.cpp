#include "LogLine.h"

#include <cstdio>

#include <QDateTime>

QString currentLogTimeString()
{
    return logTimeString(QDateTime::currentDateTime());
}

QString logTimeString(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss zzz"));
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
