/*
 * Builds the names that downloads use in the download folder, from a record entry's times, channel
 * and file name. aviTarget maps a "_for_avi.h265x" name to its AVI name, and isNameSafeTime
 * screens a page's time text.
 */
#include "DownloadNames.h"

#include <QDir>
#include <QRegularExpression>

namespace DownloadNames {

namespace {

constexpr int kAviRecordType = 2;
const QString kAviMark = QStringLiteral("_for_avi.h265x");

} // namespace

QString pictureFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("temp.jpg"));
}

QString recordFile(const QString& folder, const RECORD_FILE_INFO& entry, int nRecordType,
                   int nFileType)
{
    const QString begin =
        QString::fromLatin1(entry.szBeginTime).remove(QLatin1Char(':')).replace(' ', '_');
    const QString end = QString::fromLatin1(entry.szEndTime).right(8).remove(QLatin1Char(':'));
    // The device file name decides the extension if ".jpg" appears anywhere in it, not only at its
    // end.
    const QString extension = QByteArray(entry.szFileName).contains(".jpg")
                                  ? QStringLiteral(".jpg")
                                  : QStringLiteral(".h265x");
    const QString mark =
        nRecordType == kAviRecordType && nFileType == 0 ? QStringLiteral("_for_avi") : QString();
    // Channel 0 becomes "01" and 11 becomes "12"; the width pads but never cuts, so channel 99
    // gives "100".
    return QDir(folder).filePath(QStringLiteral("%1_%2_%3%4%5")
                                     .arg(entry.nChannel + 1, 2, 10, QLatin1Char('0'))
                                     .arg(begin, end, mark, extension));
}

QString aviTarget(const QString& fileName)
{
    if (!fileName.endsWith(kAviMark, Qt::CaseInsensitive))
        return QString();
    // "a_for_avi.h265x" becomes "a.avi"; the case-insensitive test also takes "_FOR_AVI.H265X".
    return fileName.left(fileName.size() - kAviMark.size()) + QStringLiteral(".avi");
}

bool isNameSafeTime(const QByteArray& text)
{
    // Anchored at both ends; the empty text also matches.
    static const QRegularExpression allowed(QStringLiteral("^[0-9: -]*$"));
    return allowed.match(QString::fromLatin1(text)).hasMatch();
}

} // namespace DownloadNames
