/*
 * Loads the probe's INI settings into ProbeSettings and writes its result back into the same file.
 * read takes every key from the DevInfo and Encode sections; a missing key leaves 0, false or an
 * empty string. The Encode "En" switches are integers, where any non-zero value enables a check.
 * writeProbeResult only touches Result/ErrorInfo, leaving the other sections as they are.
 */
#include "ProbeSettings.h"

#include <QFileInfo>
#include <QSettings>

bool ProbeSettings::read(const QString& iniPath)
{
    // QSettings would read a missing file as an empty one, so a missing file is rejected here
    // first.
    if (!QFileInfo(iniPath).isFile())
        return false;
    const QSettings ini(iniPath, QSettings::IniFormat);
    devIp = ini.value(QStringLiteral("DevInfo/DevIP")).toString();
    port = ini.value(QStringLiteral("DevInfo/Port")).toInt();
    userName = ini.value(QStringLiteral("DevInfo/UserName")).toString();
    password = ini.value(QStringLiteral("DevInfo/Password")).toString();
    channel = ini.value(QStringLiteral("DevInfo/Channel")).toInt();
    stream = ini.value(QStringLiteral("DevInfo/Stream")).toInt();
    recordTime = ini.value(QStringLiteral("DevInfo/RecordTime")).toInt();

    // A switch holding text such as "yes" converts to 0 and therefore counts as off.
    codeTypeEn = ini.value(QStringLiteral("Encode/CodeTypeEn")).toInt() != 0;
    codeType = ini.value(QStringLiteral("Encode/CodeType")).toString();
    fpsEn = ini.value(QStringLiteral("Encode/FpsEn")).toInt() != 0;
    fps = ini.value(QStringLiteral("Encode/Fps")).toInt();
    resolutionEn = ini.value(QStringLiteral("Encode/ResolutionEn")).toInt() != 0;
    width = ini.value(QStringLiteral("Encode/Width")).toInt();
    height = ini.value(QStringLiteral("Encode/Height")).toInt();
    iFrameIntervalEn = ini.value(QStringLiteral("Encode/IFrameIntervalEn")).toInt() != 0;
    iFrameInterval = ini.value(QStringLiteral("Encode/IFrameInterval")).toInt();
    videoEn = ini.value(QStringLiteral("Encode/VideoEn")).toInt() != 0;
    audioEn = ini.value(QStringLiteral("Encode/AudioEn")).toInt() != 0;
    // Success depends only on DevIP: a file lacking other keys still reads, with their zero
    // defaults.
    return !devIp.isEmpty();
}

void writeProbeResult(const QString& iniPath, const QString& errorInfo)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("Result/ErrorInfo"), errorInfo);
    // sync writes the file now instead of when the QSettings object is destroyed.
    ini.sync();
}
