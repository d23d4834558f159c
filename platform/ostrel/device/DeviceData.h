#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QVector>

#include <json/json.h>

#include "DeviceFile.h"

struct ReceivedFile {
    QString name;
    int purpose = 0;
    int size = 0;
    QString checksum; // FNV-1a of the content, hexadecimal
    Json::Value announcement; // the "OPFile" description it came with
};

// What a device keeps and answers about itself: configuration blocks, JSON configuration,
// abilities, operations and the files it was sent.
class DeviceData
{
public:
    explicit DeviceData(const DeviceSpec& spec);

    // Results are OSTREL_OK or an OSTREL_ERR_ value.
    int config(int command, QByteArray& block) const;
    int storeConfig(int command, const QByteArray& block);
    int jsonConfig(const std::string& name, int channel, std::string& text) const;
    int operation(const std::string& name, int channel, const std::string& input, std::string& text,
                  Json::Value& announcement);
    int channelAbility(const std::string& name, int channel, std::string& text) const;
    bool ability(const std::string& path) const;
    bool channelTalks(int channel) const;

    void addFile(const ReceivedFile& file) { m_files.append(file); }
    Json::Value status() const;

private:
    Json::Value encodeFormats(int channel) const;
    Json::Value scaleTimes(int channel, const Json::Value& input) const;
    void setScaleTimes(int channel, const Json::Value& input);

    const DeviceSpec& m_spec;
    QMap<int, QByteArray> m_configs;
    QMap<QPair<int, int>, double> m_scaleTimes; // (channel, stream) -> zoom factor, 0-based
    QVector<ReceivedFile> m_files;
    QVector<int> m_writtenConfigs;
};
