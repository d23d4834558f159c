#pragma once

#include <functional>

#include <QString>

#include <json/value.h>

// The free-address probe: pings the device's address and the addresses after it (the last
// number counting up from 1 to 254, never the range's network or broadcast address) until one
// does not answer; that one is free.
namespace AddressProbe {

constexpr int kMaxAnswering = 254;

// True when the address answered one echo request within a second.
using Pinger = std::function<bool(const QString& address)>;

// The system's ping, started with an argument list.
bool systemPing(const QString& address);

// The whole request: "IpAddress" (empty when "DeviceIP" itself is silent) and "Ret" 401030
// after 254 answering addresses in a row. "DeviceIP" must be a dotted IPv4 address without
// leading zeros; anything else is answered 401015 without a ping; a "DeviceIP" that is not a text
// throws std::invalid_argument.
void probe(const Json::Value& request, Json::Value& answer, const Pinger& ping = systemPing);

} // namespace AddressProbe
