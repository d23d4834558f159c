/*
 * Builds and rewrites recording and snapshot file names by plain string work on "/" paths,
 * touching the file system only to test whether a name is taken. Each function finds the file part
 * as the text after the last "/", so a "_" or "." in a folder name is never taken for part of the
 * file name.
 */
#include "RecordNames.h"

#include <QDir>
#include <QFileInfo>

namespace RecordNames {

namespace {

const QString kTimeFormat = QStringLiteral("yyyyMMdd_hhmmss");

} // namespace

QString timedName(const char* szFolder, const QString& prefix, const QString& suffix)
{
    const QString name =
        QStringLiteral("%1_%2.%3")
            .arg(prefix, QDateTime::currentDateTime().toString(kTimeFormat), suffix);
    return QDir(QString::fromLocal8Bit(szFolder)).filePath(name);
}

QString channelPrefix(int nChannel)
{
    // The width of 2 is a minimum: channel 2 gives "03", channel 99 gives "100".
    return QStringLiteral("%1").arg(nChannel + 1, 2, 10, QLatin1Char('0'));
}

QString mp4NameFor(const QString& recordName)
{
    const int fileStart = recordName.lastIndexOf(QLatin1Char('/')) + 1;
    // "/rec/03_x.h265" gives "/rec/03_x.mp4"; a ".h26" found only in a folder lies before
    // fileStart and gives an empty name.
    const int codecMark = recordName.lastIndexOf(QLatin1String(".h26"));
    if (codecMark < fileStart)
        return QString();
    return recordName.left(codecMark) + QStringLiteral(".mp4");
}

QString withNewTime(const QString& name, const QDateTime& time)
{
    const int fileStart = name.lastIndexOf(QLatin1Char('/')) + 1;
    const int underscore = name.indexOf(QLatin1Char('_'), fileStart);
    if (underscore < 0)
        return name;
    const int dot = name.indexOf(QLatin1Char('.'), underscore);
    if (dot < 0)
        return name;
    return QStringLiteral("%1_%2%3").arg(name.left(underscore), time.toString(kTimeFormat),
                                         name.mid(dot));
}

QString unusedName(const QString& name)
{
    if (!QFileInfo::exists(name))
        return name;
    const int fileStart = name.lastIndexOf(QLatin1Char('/')) + 1;
    int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot only in the folder part means no extension, so the number goes at the end.
    if (dot < fileStart)
        dot = name.size();
    // When "a.mp4" exists, "a_2.mp4", then "a_3.mp4" and so on are tried until one is free.
    for (int number = 2;; ++number) {
        const QString candidate =
            QStringLiteral("%1_%2%3").arg(name.left(dot), QString::number(number), name.mid(dot));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace RecordNames
