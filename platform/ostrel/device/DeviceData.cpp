/*
 * Holds the data a simulated device serves and the state clients change through it. Binary config
 * blocks are read and stored by command number. JSON configs and abilities come from the device
 * spec in one {Name, Ret, value} answer shape. A few named operations read or set per-channel,
 * per-stream scale times or accept file announcements. status() gathers the write log, scale times
 * and received files as JSON for the control interface.
 */
#include "DeviceData.h"

#include <QStringList>

#include "platform/ostrel/Ostrel.h"
#include "platform/ostrel/wire/OstrelWire.h"

using namespace OstrelWire;

namespace {

constexpr int kProductionRead = 51;
constexpr int kProductionWrite = 52;
constexpr double kDefaultMaxScaleTimes = 8.0;

// {"Name": name, "Ret": 100, name: value}, the shape of every JSON answer.
std::string answer(const std::string& name, const Json::Value& value)
{
    Json::Value reply;
    reply["Name"] = name;
    reply["Ret"] = 100;
    reply[name] = value;
    return toText(reply);
}

bool truthy(const Json::Value& value)
{
    // Strings, arrays, objects and null are false; a number is true when not zero.
    return value.isBool() ? value.asBool() : (value.isNumeric() && value.asDouble() != 0);
}

const char* formatName(VideoCodec codec)
{
    return codec == VideoCodec::H265 ? "H.265" : "H.264";
}

} // namespace

// Starts from the spec's blocks, so stored configs change only this device's copy.
DeviceData::DeviceData(const DeviceSpec& spec) : m_spec(spec), m_configs(spec.configs) {}

int DeviceData::config(int command, QByteArray& block) const
{
    if (!m_configs.contains(command))
        return OSTREL_ERR_UNSUPPORTED;
    block = m_configs.value(command);
    return OSTREL_OK;
}

int DeviceData::storeConfig(int command, const QByteArray& block)
{
    // Replaces any earlier block; the log below records every write in order, repeats included.
    m_configs.insert(command, block);
    // What production writes is what it reads back.
    if (command == kProductionWrite)
        m_configs.insert(kProductionRead, block);
    m_writtenConfigs.append(command);
    return OSTREL_OK;
}

Json::Value DeviceData::encodeFormats(int channel) const
{
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < m_spec.channels.size(); ++i) {
        // A negative channel lists every channel.
        if (channel >= 0 && i != channel)
            continue;
        Json::Value entry;
        entry["MainFormat"] = formatName(m_spec.channels[i].main.codec);
        entry["ExtraFormat"] = formatName(m_spec.channels[i].extra.codec);
        list.append(entry);
    }
    return list;
}

int DeviceData::jsonConfig(const std::string& name, int channel, std::string& text) const
{
    const std::string bypass = "bypass@";
    // A "bypass@" name answers with that group of the ability tree, an absent group as an empty
    // object; e.g. "bypass@X" answers under the name "X".
    if (name.compare(0, bypass.size(), bypass) == 0) {
        const std::string group = name.substr(bypass.size());
        const Json::Value& value = member(m_spec.abilities, group.c_str());
        text = answer(group, value.isNull() ? Json::Value(Json::objectValue) : value);
        return OSTREL_OK;
    }
    // Configured JSON answers come first, so the spec can override the generated encode-format
    // list below.
    const Json::Value& configured = member(m_spec.jsonConfigs, name.c_str());
    if (!configured.isNull()) {
        text = answer(name, configured);
        return OSTREL_OK;
    }
    if (name == "AVEnc.A3Encode") {
        text = answer(name, encodeFormats(channel));
        return OSTREL_OK;
    }
    return OSTREL_ERR_UNSUPPORTED;
}

Json::Value DeviceData::scaleTimes(int channel, const Json::Value& input) const
{
    // Takes an object or the first element of an array; Times is 0 until set for this channel and
    // stream type.
    const int stream = intOf(input.isArray() && !input.empty() ? input[0] : input, "StreamType");
    Json::Value entry;
    entry["Times"] = m_scaleTimes.value({channel, stream}, 0.0);
    if (m_spec.maxScaleTimes > 0)
        entry["MaxTimes"] = m_spec.maxScaleTimes;
    Json::Value list(Json::arrayValue);
    list.append(entry);
    return list;
}

void DeviceData::setScaleTimes(int channel, const Json::Value& input)
{
    const Json::Value& entry = input.isArray() && !input.empty() ? input[0] : input;
    const double maximum = m_spec.maxScaleTimes > 0 ? m_spec.maxScaleTimes : kDefaultMaxScaleTimes;
    // Clamped to 0..maximum: with no maximum in the spec, Times 12 becomes 8 and -1 becomes 0.
    const double times = std::min(std::max(numberOf(entry, "Times"), 0.0), maximum);
    m_scaleTimes.insert({channel, intOf(entry, "StreamType")}, times);
}

int DeviceData::operation(const std::string& name, int channel, const std::string& input,
                          std::string& text, Json::Value& announcement)
{
    Json::Value parameters;
    // Input is parsed before the name is checked, so unparsable input gives a parameter error even
    // for unknown operations.
    if (!parse(input, parameters))
        return OSTREL_ERR_PARAMETER;
    if (name == "OPSensorGet") {
        text = answer(name, scaleTimes(channel, parameters));
    } else if (name == "OPScaleTimesSwitch") {
        setScaleTimes(channel, parameters);
        text = answer(name, Json::Value(Json::objectValue));
    } else if (name == "OPFile") {
        // intOf falls back to -1 here, so a missing FileSize is refused like a negative one.
        if (!parameters.isObject() || intOf(parameters, "FileSize", -1) < 0)
            return OSTREL_ERR_PARAMETER;
        // The whole request goes back to the caller through announcement.
        announcement = parameters;
        text = answer(name, Json::Value(Json::objectValue));
    } else {
        return OSTREL_ERR_UNSUPPORTED;
    }
    return OSTREL_OK;
}

bool DeviceData::channelTalks(int channel) const
{
    return channel >= 0 && channel < m_spec.channels.size() && m_spec.channels[channel].talk;
}

int DeviceData::channelAbility(const std::string& name, int channel, std::string& text) const
{
    // Everything up to the first '@' is dropped and the rest names the ability; a name without '@'
    // is used whole.
    const size_t at = name.find('@');
    const std::string ability = at == std::string::npos ? name : name.substr(at + 1);
    const Json::Value& configured = member(m_spec.channelAbilities, ability.c_str());
    Json::Value values(Json::arrayValue);
    for (int i = 0; i < m_spec.channels.size(); ++i) {
        bool on = false;
        // An array gives each channel its own entry, and channels past its end are off. Any other
        // configured value applies to all channels. With nothing configured, SupportIPCTalk uses
        // each channel's talk flag and other abilities are off. E.g. [1,0] on three channels gives
        // [true,false,false].
        if (configured.isArray())
            on = i < int(configured.size()) && truthy(configured[Json::ArrayIndex(i)]);
        else if (!configured.isNull())
            on = truthy(configured);
        else if (ability == "SupportIPCTalk")
            on = channelTalks(i);
        // A negative channel answers for every channel, otherwise only the matching one is
        // appended.
        if (channel < 0 || channel == i)
            values.append(on);
    }
    text = answer(ability, values);
    return OSTREL_OK;
}

bool DeviceData::ability(const std::string& path) const
{
    const Json::Value* node = &m_spec.abilities;
    // Walks the ability tree one '/'-separated part at a time; a missing part at any depth makes
    // the ability absent, and the leaf value decides through truthy.
    for (const QString& part : QString::fromStdString(path).split(QLatin1Char('/'))) {
        node = &member(*node, part.toStdString().c_str());
        if (node->isNull())
            return false;
    }
    return truthy(*node);
}

Json::Value DeviceData::status() const
{
    Json::Value status;
    Json::Value files(Json::arrayValue);
    for (const ReceivedFile& file : m_files) {
        Json::Value entry;
        entry["name"] = file.name.toStdString();
        entry["purpose"] = file.purpose;
        entry["size"] = file.size;
        entry["checksum"] = file.checksum.toStdString();
        entry["announcement"] = file.announcement;
        files.append(entry);
    }
    status["files"] = files;
    Json::Value written(Json::arrayValue);
    for (int command : m_writtenConfigs)
        written.append(command);
    status["writtenConfigs"] = written;
    Json::Value times(Json::arrayValue);
    // One entry per channel and stream type that has been set, with the clamped value stored.
    for (auto it = m_scaleTimes.begin(); it != m_scaleTimes.end(); ++it) {
        Json::Value entry;
        entry["channel"] = it.key().first;
        entry["stream"] = it.key().second;
        entry["times"] = it.value();
        times.append(entry);
    }
    status["scaleTimes"] = times;
    return status;
}
