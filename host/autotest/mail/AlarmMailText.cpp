/*
 * Pulls the device's alarm text out of a raw mail body and turns it into the name it is stored
 * under. It also recovers from such a name the stamp that lookups compare, by cutting off ".txt"
 * again.
 */
#include "AlarmMailText.h"

#include <QByteArray>
#include <QStringList>

namespace AlarmMailText {

namespace {

const QString kBlankLine = QStringLiteral("\r\n\r\n");

bool isSafeNamePart(const QString& part)
{
    return !part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char('\\')) &&
           !part.contains(QChar(0));
}

} // namespace

QString decodeBody(const QString& body)
{
    const QString marker = QStringLiteral("base64");
    const int at = body.indexOf(marker);
    QString text;
    if (at >= 0) {
        // The word ends the part's headers; its data starts after the blank line that follows.
        const int start = at + marker.size() + 4;
        // The +4 steps over the blank line expected right after the marker. The data ends at the
        // next blank line or at an earlier part boundary "\r\n--": "base64\r\n\r\nSGk=\r\n--b"
        // yields SGk=.
        int end = body.indexOf(kBlankLine, start);
        const int boundary = body.indexOf(QStringLiteral("\r\n--"), start);
        if (boundary > start && (end < 0 || boundary < end))
            end = boundary;
        const QString data = body.mid(start, end < 0 ? -1 : end - start);
        text = QString::fromLocal8Bit(QByteArray::fromBase64(data.toLatin1()));
    } else {
        const int first = body.indexOf(kBlankLine);
        const int last = body.lastIndexOf(kBlankLine);
        // The length reaches four characters past the last blank line's start:
        // "h\r\n\r\nabc\r\n\r\n" gives "abc\r\n\r\n", and trimmed() then drops the line breaks.
        if (first >= 0 && last > first)
            text = body.mid(first + kBlankLine.size(), last - first);
    }
    return text.trimmed();
}

QString storeNameOf(const QString& text)
{
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QString event = lines.value(0).section(QLatin1Char(':'), 1, 1).trimmed();
    const QString second = lines.value(1);
    const int colon = second.indexOf(QLatin1Char(':'));
    // The stamp starts at the second line's first ':'. "T: 1-2 3:4" becomes "1234" once '-', ':'
    // and spaces are removed.
    QString stamp = colon < 0 ? QString() : second.mid(colon);
    stamp.remove(QLatin1Char('-')).remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    if (!isSafeNamePart(event) || !isSafeNamePart(stamp))
        return QString();
    return event + stamp + QStringLiteral(".txt");
}

QString stampOfStoreName(const QString& fileName)
{
    // Drops the four characters of ".txt" and keeps the fourteen before them.
    return fileName.right(18).left(14);
}

} // namespace AlarmMailText
