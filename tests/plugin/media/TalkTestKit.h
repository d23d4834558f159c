#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include <json/value.h>

class DeviceProgram;

// What the talk and voice suites share besides the stand-in sound card.
namespace TalkTestKit {

std::vector<int16_t> decodeALaw(const QByteArray& bytes);
QByteArray encodeALaw(const std::vector<int16_t>& samples);
// Whether nothing holds decoding port `port` open.
bool portIsFree(int port);
// The talks the simulated device `serial` runs, over all its log-ins.
Json::Value talkTasks(DeviceProgram& device, const QString& serial);

} // namespace TalkTestKit
