/*
 * Reads and writes the plug-in's settings from INI files in the application folder, which a folder
 * set for tests replaces. Each reader opens its own QSettings on ClientCfg.ini, switches it to the
 * system codec and reads the three folders through folderFrom, which writes a default folder back
 * when one is empty. loadLocalInfo then adds the tool version and date from a version file chosen
 * by web style. Every text reaches the fixed char fields of LocalInfo through copyText, which cuts
 * it to the field and zero-terminates it.
 */
#include "LocalInfo.h"

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "plugin/base/LightWeightLog.h"

namespace LocalSettings {

const char* const kCapPathKey = "Path/CapPath";
const char* const kRecPathKey = "Path/RecPath";
const char* const kDownPathKey = "Path/DownPath";

namespace {

// Empty until setApplicationFolder is called; while empty, applicationFolder falls back to the
// program's folder.
QString g_strApplicationFolder;

// The plug-in reads and writes its groups in the system's local encoding.
void useSystemCodec(QSettings& settings)
{
    settings.setIniCodec("System");
}

QString defaultFolder(const char* key)
{
    // Keys are compared by content, so a copy of a key string still matches; any key other than
    // the capture and record keys gets the download folder.
    const char* subfolder = qstrcmp(key, kCapPathKey) == 0   ? "Device/Capture"
                            : qstrcmp(key, kRecPathKey) == 0 ? "Device/Record"
                                                             : "Device/Download";
    return QDir(applicationFolder()).filePath(QLatin1String(subfolder));
}

QString folderFrom(QSettings& settings, const char* key)
{
    // A missing key reads as an empty string, so a missing folder and an empty one are treated
    // alike.
    QString folder = settings.value(QLatin1String(key)).toString();
    if (folder.isEmpty()) {
        folder = defaultFolder(key);
        // The default goes into the open settings and reaches the file when the QSettings object
        // is synced or destroyed.
        settings.setValue(QLatin1String(key), folder);
    }
    return folder;
}

void readFolderSettings(QSettings& settings, LocalInfo& info)
{
    // Zeroing first leaves ToolVersion and ToolDate empty and terminates every text field,
    // whatever the reads below find.
    std::memset(&info, 0, sizeof info);
    const QString capture = folderFrom(settings, kCapPathKey);
    const QString record = folderFrom(settings, kRecPathKey);
    const QString download = folderFrom(settings, kDownPathKey);
    copyText(info.RecPath, sizeof info.RecPath, record);
    copyText(info.CapPath, sizeof info.CapPath, capture);
    copyText(info.DownPath, sizeof info.DownPath, download);
    // A missing or non-numeric type reads as 0.
    info.CaptureType = settings.value(QStringLiteral("Info/CaptureType")).toInt();
    info.RecordType = settings.value(QStringLiteral("Info/RecordType")).toInt();
    info.ImageType = settings.value(QStringLiteral("Info/ImageType"), 0).toInt();
    info.VideoType = settings.value(QStringLiteral("Info/VideoType"), 0).toInt();
}

QString versionFilePath(const QString& style)
{
    static const QStringList stylesWithOwnFile{"O1", "O10", "O18", "O20", "O23"};
    // For example style "O10" reads "O10SentamoVersion.ini", while "O2" or an empty style reads
    // "SentamoVersion.ini".
    const QString prefix = stylesWithOwnFile.contains(style) ? style : QString();
    return QDir(applicationFolder()).filePath(prefix + QStringLiteral("SentamoVersion.ini"));
}

} // namespace

QString applicationFolder()
{
    return g_strApplicationFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : g_strApplicationFolder;
}

void setApplicationFolder(const QString& folder)
{
    g_strApplicationFolder = folder;
}

QString clientConfigPath()
{
    return QDir(applicationFolder()).filePath(QStringLiteral("ClientCfg.ini"));
}

QString readFolder(const char* key)
{
    QSettings settings(clientConfigPath(), QSettings::IniFormat);
    useSystemCodec(settings);
    return folderFrom(settings, key);
}

bool isFolderSetting(const QString& folder)
{
    if (folder.isEmpty())
        return true;
    // The field needs one byte for the terminator, so a folder of 259 local bytes passes and one
    // of 260 is refused rather than cut.
    if (folder.toLocal8Bit().size() >= int(sizeof LocalInfo::RecPath))
        return false;
    // Backslashes become slashes before the checks, so "C:\a\..\b" splits into parts that include
    // ".." and is refused.
    const QString path = QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::isAbsolutePath(path) &&
           !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

void readClientConfig(LocalInfo& info)
{
    QSettings settings(clientConfigPath(), QSettings::IniFormat);
    useSystemCodec(settings);
    readFolderSettings(settings, info);
}

void loadLocalInfo(LocalInfo& info, const QString& style)
{
    printPluginLog(QStringLiteral("LoadLocalInfo begin"), "PlayWidget::LoadLocalInfo");
    readClientConfig(info);
    printPluginLog(QStringLiteral("Load cfg finish"), "PlayWidget::LoadLocalInfo");

    QSettings version(versionFilePath(style), QSettings::IniFormat);
    useSystemCodec(version);
    copyText(info.ToolVersion, sizeof info.ToolVersion,
             version.value(QStringLiteral("Tool/version")).toString());
    copyText(info.ToolDate, sizeof info.ToolDate,
             version.value(QStringLiteral("Tool/date")).toString());
    printPluginLog(QStringLiteral("LoadLocalInfo end"), "PlayWidget::LoadLocalInfo");
}

void copyText(char* field, size_t size, const QString& text)
{
    if (size == 0)
        return;
    const QByteArray bytes = text.toLocal8Bit();
    // At most size - 1 bytes are kept to leave room for the terminator; a size of 1 always yields
    // an empty field.
    size_t length = qMin(static_cast<size_t>(bytes.size()), size - 1);
    // Step back over continuation bytes so a multi-byte character is kept whole or left out.
    if (length < static_cast<size_t>(bytes.size())) {
        // Example with UTF-8 as the local encoding: "abé" is bytes 61 62 C3 A9; with size 4 the
        // length starts at 3, the byte at index 3 (A9) is a continuation, so the length drops to 2
        // and "ab" is copied.
        while (length > 0 &&
               (static_cast<unsigned char>(bytes[static_cast<int>(length)]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, bytes.constData(), length);
    field[length] = '\0';
}

} // namespace LocalSettings
