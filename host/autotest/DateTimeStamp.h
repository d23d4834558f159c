#pragma once

#include <QString>

// The stamp the tests compare times by: the date-time text without its blanks, "-" and ":",
// so "2024-01-02 03:04:05" gives "20240102030405". Stamps are compared as texts.
inline QString dateTimeStamp(const QString& dateTime)
{
    QString stamp = dateTime;
    stamp.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).remove(QLatin1Char(':'));
    return stamp;
}
