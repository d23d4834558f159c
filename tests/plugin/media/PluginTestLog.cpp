#include "PluginTestLog.h"

#include <QDir>
#include <QSettings>

#include "LightWeightLog.h"

namespace PluginTestLog {

void switchOff(const QString& folder)
{
    {
        QSettings settings(QDir(folder).filePath(QStringLiteral("ClientCfg.ini")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("Enable/PrintLogEn"), 0);
    }
    LightWeightLog::initInstance(folder);
}

} // namespace PluginTestLog
