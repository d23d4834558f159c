#pragma once

#include <QString>

// A name from outside that becomes one part of a path: not empty, not "." or "..", no
// separator ("/" or "\") and no control character, so it stays inside the folder it joins.
inline bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    }
    return true;
}
