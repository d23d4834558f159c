/*
 * Reads the "Version:" and "Md5:" lines of a web package's information text, and orders version
 * strings part by part, numerically where both parts are numbers.
 */
#include "WebPackage.h"

#include <QStringList>

UpdateInfo UpdateInfo::parse(const QString& text)
{
    UpdateInfo info;
    const QString version = QStringLiteral("Version:");
    const QString md5 = QStringLiteral("Md5:");
    // When a keyword appears more than once, the last line wins. A keyword with nothing after it
    // still sets its flag, with an empty value.
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(version, Qt::CaseInsensitive)) {
            // "version:  V1.2 " gives "V1.2"; longer values are cut to kMaxVersion (31) or kMaxMd5
            // (63) characters.
            info.version = line.mid(version.size()).trimmed().left(kMaxVersion);
            info.hasVersion = true;
        } else if (line.startsWith(md5, Qt::CaseInsensitive)) {
            info.md5 = line.mid(md5.size()).trimmed().left(kMaxMd5);
            info.hasMd5 = true;
        }
    }
    return info;
}

namespace {

QStringList versionParts(const QString& version)
{
    QString text = version.trimmed();
    // Only one leading 'V' or 'v' is removed, so "v1.2" splits into "1" and "2".
    if (text.startsWith(QLatin1Char('V'), Qt::CaseInsensitive))
        text.remove(0, 1);
    return text.split(QLatin1Char('.'));
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = versionParts(a);
    const QStringList right = versionParts(b);
    for (int i = 0; i < qMax(left.size(), right.size()); ++i) {
        // A missing part counts as "0", so "V1.0" equals "V1.0.0".
        const QString l = left.value(i, QStringLiteral("0"));
        const QString r = right.value(i, QStringLiteral("0"));
        bool lNumber = false;
        bool rNumber = false;
        const qulonglong lValue = l.toULongLong(&lNumber);
        const qulonglong rValue = r.toULongLong(&rNumber);
        if (lNumber && rNumber) {
            if (lValue != rValue)
                return lValue < rValue ? -1 : 1;
            continue;
        }
        // If either part is not a number, the two are compared as case-sensitive text. "10"
        // against "9b" gives -1, because '1' sorts before '9'.
        const int byText = QString::compare(l, r);
        if (byText != 0)
            return byText < 0 ? -1 : 1;
    }
    return 0;
}
