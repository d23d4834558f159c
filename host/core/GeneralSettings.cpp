/*
 * Reads the HttpServer section of an INI file into GeneralSettings, keeping each default when its
 * key is missing or empty.
 */
#include "GeneralSettings.h"

#include <QSettings>

GeneralSettings GeneralSettings::fromFile(const QString& clientCfg)
{
    GeneralSettings settings;
    QSettings file(clientCfg, QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    settings.listenOnAllInterfaces =
        file.value(QStringLiteral("HttpServer/ListenOnAllInterfaces"), false).toBool();
    // An unquoted value with commas reads as a list.
    const QString key =
        file.value(QStringLiteral("HttpServer/CommandKey")).toStringList().join(QLatin1Char(','));
    // A value of a,b reads as the list ("a", "b") and is joined back to "a,b"; a missing or empty
    // key keeps kDefaultCommandKey.
    if (!key.isEmpty())
        settings.commandKey = key.toUtf8();
    const QString server = file.value(QStringLiteral("HttpServer/WebFileServer")).toString();
    // A missing or empty address keeps kDefaultWebFileServer.
    if (!server.isEmpty())
        settings.webFileServer = server;
    return settings;
}
