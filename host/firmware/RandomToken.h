#pragma once

#include <QRandomGenerator>
#include <QString>

// `length` random letters and digits, for names of the customiser's own that nobody else's
// file may happen to have.
inline QString randomToken(int length)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString token;
    for (int i = 0; i < length; ++i)
        token += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
    return token;
}
