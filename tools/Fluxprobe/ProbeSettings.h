#pragma once

#include <QString>

// What the stream-detection tool reads from its INI file (sections DevInfo and Encode) and the
// result it writes back (section Result).
struct ProbeSettings {
    QString devIp;
    int port = 0;
    QString userName;
    QString password;
    int channel = 0; // optional key DevInfo/Channel
    int stream = 0;  // 0 main stream, 1 extra stream
    int recordTime = 0;

    bool codeTypeEn = false;
    QString codeType;
    bool fpsEn = false;
    int fps = 0;
    bool resolutionEn = false;
    int width = 0;
    int height = 0;
    bool iFrameIntervalEn = false;
    int iFrameInterval = 0;
    bool videoEn = false;
    bool audioEn = false;

    // False when the file or its device address is missing.
    bool read(const QString& iniPath);
};

// Writes Result/ErrorInfo.
void writeProbeResult(const QString& iniPath, const QString& errorInfo);
