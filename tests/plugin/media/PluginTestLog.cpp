/*
 * Turns the plug-in's log off for a folder, then lets the log read that folder; the second
 * function also makes the folder the plug-in's application folder.
 */
#include "PluginTestLog.h"

#include <QDir>
#include <QSettings>

#include "plugin/base/LightWeightLog.h"
#include "plugin/media/LocalInfo.h"

namespace PluginTestLog {

void switchOff(const QString& folder)
{
    {
        // The inner scope destroys QSettings, writing the file, before initInstance reads the
        // folder.
        QSettings settings(QDir(folder).filePath(QStringLiteral("ClientCfg.ini")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("Enable/PrintLogEn"), 0);
    }
    LightWeightLog::initInstance(folder);
}

void useQuietApplicationFolder(const QString& folder)
{
    switchOff(folder);
    LocalSettings::setApplicationFolder(folder);
}

} // namespace PluginTestLog
