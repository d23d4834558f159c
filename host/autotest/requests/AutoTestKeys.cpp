/*
 * Reads one JSON key as an optional text, int or bool. An absent key gives nullopt. A key that is
 * present with another type throws, and that includes a JSON null.
 */
#include "AutoTestKeys.h"

#include <stdexcept>
#include <string>

namespace AutoTestKeys {

namespace {

[[noreturn]] void wrongType(const char* key, const char* expected)
{
    // The message names the key and the type wanted, e.g. "key Module is not a text".
    throw std::invalid_argument(std::string("key ") + key + " is not " + expected);
}

} // namespace

std::optional<QString> text(const Json::Value& request, const char* key)
{
    if (!request.isMember(key))
        return std::nullopt;
    const Json::Value& value = request[key];
    if (!value.isString())
        wrongType(key, "a text");
    return QString::fromStdString(value.asString());
}

std::optional<int> integer(const Json::Value& request, const char* key)
{
    if (!request.isMember(key))
        return std::nullopt;
    const Json::Value& value = request[key];
    if (!value.isInt())
        wrongType(key, "an int");
    return value.asInt();
}

std::optional<bool> boolean(const Json::Value& request, const char* key)
{
    if (!request.isMember(key))
        return std::nullopt;
    const Json::Value& value = request[key];
    if (!value.isBool())
        wrongType(key, "a bool");
    return value.asBool();
}

} // namespace AutoTestKeys
