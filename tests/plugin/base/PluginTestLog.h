#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "plugin/base/LightWeightLog.h"

// Every line of every log file in `folder`, oldest file first.
inline QStringList readLogLines(const QString& folder)
{
    const QDir dir(folder);
    QStringList lines;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::ReadOnly);
        lines +=
            QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return lines;
}

// Points the process's plug-in log at a private folder and reads it back.
class PluginTestLog
{
public:
    PluginTestLog() { LightWeightLog::initInstance(m_dir.path()); }

    // Every line written so far, oldest file first.
    QStringList lines() const
    {
        LightWeightLog::getInstance()->flush();
        return readLogLines(m_dir.path() + QStringLiteral("/Log/Plugin"));
    }

    int count(const QString& text) const { return lines().filter(text).size(); }

private:
    QTemporaryDir m_dir;
};
