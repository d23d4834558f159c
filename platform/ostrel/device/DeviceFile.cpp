/*
 * Reads a JSON device file into a DeviceFile. loadDeviceFile parses the root, then readDevice
 * fills one DeviceSpec for each entry of "devices", using the helpers above it for channels,
 * recordings and configuration blocks. Each helper writes into the spec it is given and returns
 * false with `error` set at the first invalid value, and that ends the whole load. Order matters
 * inside readDevice: channels must exist before recordings are checked against them, and blocks
 * given in the file are stored before addDerivedConfigs fills only the commands still missing.
 */
#include "DeviceFile.h"

#include <QFile>
#include <QSet>

#include "platform/ostrel/wire/OstrelWire.h"

using namespace OstrelWire;

namespace {

// Upper bound on the channel count of one device, checked in readDevice.
constexpr int kMaxChannels = 128;
constexpr int kTalkConfigCommand = 9;
constexpr int kTalkConfigSize = 229;
constexpr int kTalkRefusedOffset = 128;
constexpr int kFirmwareConfigCommand = 192;
constexpr int kFirmwareConfigSize = 2884;
constexpr int kFirmwareDateOffset = 128;
// Counted in UTF-8 bytes, not characters, so 36 three-byte characters (108 bytes) already fail.
constexpr int kMaxRecordingName = 107;

// Gives `fallback` whenever the value is not a string, so a number under `key` counts as absent.
QString qText(const Json::Value& object, const char* key, const QString& fallback = QString())
{
    const Json::Value& value = member(object, key);
    return value.isString() ? QString::fromStdString(value.asString()) : fallback;
}

// Lays the settings in `object` over the values already in `stream`, so a null object keeps every
// default and a missing key keeps its current value.
bool readStream(const Json::Value& object, StreamSpec& stream, QString& error)
{
    if (object.isNull())
        return true;
    // The fallback is the current codec's own name, so an absent "codec" keeps H.265 instead of
    // resetting it to H.264.
    const QString codec =
        qText(object, "codec", stream.codec == VideoCodec::H265 ? "h265" : "h264");
    if (codec == QLatin1String("h264"))
        stream.codec = VideoCodec::H264;
    else if (codec == QLatin1String("h265"))
        stream.codec = VideoCodec::H265;
    else {
        error = QStringLiteral("unknown codec %1").arg(codec);
        return false;
    }
    stream.width = intOf(object, "width", stream.width);
    stream.height = intOf(object, "height", stream.height);
    stream.fps = intOf(object, "fps", stream.fps);
    // Inherited values are checked as well as given ones: width and height must be even and in
    // 16..4095, and fps in 1..60. For example, 1921x1080 fails on the odd width.
    if (stream.width < 16 || stream.width > 4095 || stream.height < 16 || stream.height > 4095 ||
        stream.width % 2 || stream.height % 2 || stream.fps < 1 || stream.fps > 60) {
        error = QStringLiteral("picture size or frame rate out of range");
        return false;
    }
    return true;
}

// Because of &&, "extra" is not read once "main" fails, and `error` then describes the main
// stream.
bool readChannel(const Json::Value& object, ChannelSpec& channel, QString& error)
{
    channel.audio = boolOf(object, "audio", channel.audio);
    channel.talk = boolOf(object, "talk", channel.talk);
    return readStream(member(object, "main"), channel.main, error) &&
           readStream(member(object, "extra"), channel.extra, error);
}

// The text is taken as UTC; missing or misformatted text gives an invalid QDateTime, which
// readRecordings rejects.
QDateTime readTime(const Json::Value& object, const char* key)
{
    QDateTime time =
        QDateTime::fromString(qText(object, key), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

bool readRecordings(const Json::Value& list, DeviceSpec& device, QString& error)
{
    for (const Json::Value& item : list) {
        RecordingSpec recording;
        recording.channel = intOf(item, "channel", -1);
        recording.name = qText(item, "name");
        recording.begin = readTime(item, "begin");
        recording.end = readTime(item, "end");
        recording.type = intOf(item, "type");
        // The channel must index a channel already built, so this runs after readDevice fills
        // device.channels; seconds() <= 0 rejects an end at or before the begin.
        if (recording.channel < 0 || recording.channel >= device.channels.size() ||
            recording.name.isEmpty() || recording.name.toUtf8().size() > kMaxRecordingName ||
            !recording.begin.isValid() || !recording.end.isValid() || recording.seconds() <= 0) {
            error = QStringLiteral("recording %1 is not valid").arg(recording.name);
            return false;
        }
        device.recordings.append(recording);
    }
    return true;
}

// A null (absent) "configs" is accepted; any other value that is not an object fails.
bool readConfigs(const Json::Value& configs, DeviceSpec& device, QString& error)
{
    if (!configs.isObject())
        return configs.isNull();
    for (const std::string& key : configs.getMemberNames()) {
        bool ok = false;
        // Keys must be decimal command numbers such as "9"; a key like "nine" fails.
        const int command = QString::fromStdString(key).toInt(&ok);
        const Json::Value& item = configs[key];
        if (!ok || !item.isObject()) {
            error =
                QStringLiteral("configuration %1 is not valid").arg(QString::fromStdString(key));
            return false;
        }
        // When both are present, "base64" wins over "text".
        QByteArray bytes = member(item, "base64").isString()
                               ? QByteArray::fromBase64(textOf(item, "base64").c_str())
                               : QByteArray::fromStdString(textOf(item, "text"));
        // "size" pads with zero bytes or truncates: text "abc" with size 5 gives "abc" and two
        // zero bytes, and with size 2 gives "ab". Without "size" the block keeps its own length.
        const int size = intOf(item, "size", bytes.size());
        if (size < bytes.size())
            bytes.truncate(size);
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        device.configs.insert(command, bytes);
    }
    return true;
}

// The blocks that other fields of the file describe, unless the file gives them itself.
void addDerivedConfigs(DeviceSpec& device)
{
    // This runs after readConfigs, so a block the file gives for either command is kept unchanged.
    if (!device.configs.contains(kTalkConfigCommand)) {
        QByteArray talk(kTalkConfigSize, '\0');
        // This byte is 0 when the device talks and 1 otherwise; the rest of the block stays zero.
        talk[kTalkRefusedOffset] = device.talk ? 0 : 1;
        device.configs.insert(kTalkConfigCommand, talk);
    }
    if (!device.configs.contains(kFirmwareConfigCommand)) {
        QByteArray firmware(kFirmwareConfigSize, '\0');
        // The name is cut to kFirmwareDateOffset - 1 bytes, so at least one zero byte stays
        // between it and the date field, which is cut to 63 bytes.
        const QByteArray name = device.newestFirmware.name.toUtf8().left(kFirmwareDateOffset - 1);
        const QByteArray date = device.newestFirmware.date.toUtf8().left(63);
        firmware.replace(0, name.size(), name);
        firmware.replace(kFirmwareDateOffset, date.size(), date);
        device.configs.insert(kFirmwareConfigCommand, firmware);
    }
}

bool readDevice(const Json::Value& item, DeviceSpec& device, QString& error)
{
    device.serial = qText(item, "serial");
    device.address = qText(item, "address", device.address);
    // Read as int so that values outside 0..65535 are rejected before the narrowing cast below; 0
    // passes.
    const int port = intOf(item, "port", 0);
    device.token = qText(item, "token");
    device.user = qText(item, "user", device.user);
    device.password = qText(item, "password");
    device.type = intOf(item, "type", device.type);
    device.model = qText(item, "model", QStringLiteral("SimDevice"));
    device.version = qText(item, "version", QStringLiteral("V1.0.0"));
    // Text that is not an ISO date gives an invalid QDate, which fails the check below.
    device.buildDate = QDate::fromString(qText(item, "buildDate", "2024-01-01"), Qt::ISODate);
    device.alarmInputs = intOf(item, "alarmInputs");
    device.alarmOutputs = intOf(item, "alarmOutputs");
    device.extraChannels = intOf(item, "extraChannels");
    device.maxSessions = intOf(item, "maxSessions", device.maxSessions);
    device.talk = boolOf(item, "talk", device.talk);
    if (device.serial.isEmpty() || device.address.isEmpty() || port < 0 || port > 65535 ||
        !device.buildDate.isValid()) {
        error = QStringLiteral("device %1: serial, address, port or build date missing")
                    .arg(device.serial);
        return false;
    }
    device.port = quint16(port);

    // Each channel starts as a copy of "channelDefaults" and is then overlaid by its own entry in
    // "channels", if it has one.
    ChannelSpec defaults;
    if (!readChannel(member(item, "channelDefaults"), defaults, error))
        return false;
    const Json::Value& channels = member(item, "channels");
    // With "channelCount" 4 and two entries in "channels", four channels are built, and the last
    // two are pure defaults.
    const int count = std::max(intOf(item, "channelCount"), int(channels.size()));
    if (count > kMaxChannels || device.extraChannels < 0 || device.extraChannels > count) {
        error = QStringLiteral("device %1: channel counts out of range").arg(device.serial);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        ChannelSpec channel = defaults;
        if (channels.isArray() && i < int(channels.size()) &&
            !readChannel(channels[Json::ArrayIndex(i)], channel, error))
            return false;
        device.channels.append(channel);
    }

    const Json::Value& firmware = member(item, "newestFirmware");
    device.newestFirmware.name = qText(firmware, "name");
    device.newestFirmware.date = qText(firmware, "date");
    device.newestFirmware.size = intOf(firmware, "size", device.newestFirmware.size);
    device.maxScaleTimes = numberOf(member(item, "scaleTimes"), "max");
    device.jsonConfigs = member(item, "jsonConfigs");
    device.abilities = member(item, "abilities");
    device.channelAbilities = member(item, "channelAbilities");
    // Recordings are checked against the channels built above, and configs are stored before
    // addDerivedConfigs so that given blocks take precedence.
    if (!readRecordings(member(item, "recordings"), device, error) ||
        !readConfigs(member(item, "configs"), device, error))
        return false;
    addDerivedConfigs(device);
    return true;
}

} // namespace

bool loadDeviceFile(const QString& path, DeviceFile& file, QString& error)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    Json::Value root;
    if (!parse(input.readAll().toStdString(), root) || !root.isObject()) {
        error = QStringLiteral("%1 is not a JSON object").arg(path);
        return false;
    }
    file.cloudAppKey = qText(member(root, "cloud"), "appKey");
    // Serials seen so far; a repeated serial fails the load.
    QSet<QString> serials;
    for (const Json::Value& item : member(root, "devices")) {
        DeviceSpec device;
        // The load stops at the first bad device, and devices appended before it stay in
        // file.devices.
        if (!readDevice(item, device, error))
            return false;
        if (serials.contains(device.serial)) {
            error = QStringLiteral("serial number %1 is used twice").arg(device.serial);
            return false;
        }
        serials.insert(device.serial);
        file.devices.append(device);
    }
    // A file with no "devices" entries fails the load.
    if (file.devices.isEmpty()) {
        error = QStringLiteral("%1 describes no device").arg(path);
        return false;
    }
    return true;
}
