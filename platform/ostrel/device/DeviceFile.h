#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>

#include <json/json.h>

// The simulated devices as a device file describes them (see platform/ostrel/README.md).

enum class VideoCodec { H264, H265 };

struct StreamSpec {
    VideoCodec codec = VideoCodec::H264;
    int width = 352;
    int height = 288;
    int fps = 25;
};

struct ChannelSpec {
    StreamSpec main;
    StreamSpec extra{VideoCodec::H264, 176, 144, 15};
    bool audio = false; // live streams carry G.711 audio beside the video
    bool talk = true;   // the channel takes part in two-way talk
};

struct RecordingSpec {
    int channel = 0;
    QString name;
    QDateTime begin; // UTC
    QDateTime end;
    int type = 0; // recording type; by-time playback with a file type other than 0 matches it
    bool isPicture() const { return name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive); }
    int seconds() const { return int(begin.secsTo(end)); }
};

struct FirmwareSpec {
    QString name; // newest firmware on the maker's server ("" none)
    QString date; // its build date text, "yyyy-M-d"
    int size = 4 << 20;
};

struct DeviceSpec {
    QString serial;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 0; // 0: any free port
    QString token;
    QString user = QStringLiteral("admin");
    QString password;
    int type = 1;
    QString model;
    QString version;
    QDate buildDate;
    int alarmInputs = 0;
    int alarmOutputs = 0;
    int extraChannels = 0; // how many of the channels are reported as extra channels
    int maxSessions = 32;
    bool talk = true; // the device itself takes part in two-way talk
    QVector<ChannelSpec> channels;
    QVector<RecordingSpec> recordings;
    QMap<int, QByteArray> configs;
    Json::Value jsonConfigs;      // name -> value
    Json::Value abilities;        // a tree of groups, read by path
    Json::Value channelAbilities; // name -> bool, or an array of one value per channel
    FirmwareSpec newestFirmware;
    double maxScaleTimes = 0; // two-lens zoom: 0 when the device does not report a maximum
};

struct DeviceFile {
    QVector<DeviceSpec> devices;
    QString cloudAppKey; // when set, the cloud serves only clients with this key
};

// False with `error` set when the file cannot be read or describes no valid device.
bool loadDeviceFile(const QString& path, DeviceFile& file, QString& error);
