#pragma once

#include <QByteArray>

#include <json/json.h>

// JSON messages are read and written with jsoncpp; messages go out compact on one line.
namespace JsonText {

// True when `text` is one JSON object; `out` receives it.
bool parseObject(const QByteArray& text, Json::Value& out);
QByteArray compact(const Json::Value& value);
QByteArray styled(const Json::Value& value);

// The int under `key`, or `fallback` when the key is missing or not an integral number.
int intOr(const Json::Value& object, const char* key, int fallback);

} // namespace JsonText
