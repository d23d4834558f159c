/*
 * Reads typed values from request and settings objects and writes answers as one compact line.
 * Each reader goes through member, so a non-object argument throws JsonKeyError before any key is
 * looked at. A null value counts as absent: it gives the default, or JsonKeyMissing in
 * requireKeys.
 */
#include "PluginJson.h"

#include "common/JsonText.h"

JsonKeyError::JsonKeyError(const char* key)
    : std::runtime_error(std::string("unexpected type of key ") + key)
{
}

JsonKeyMissing::JsonKeyMissing(const char* key)
    : std::runtime_error(std::string("missing key ") + key)
{
}

namespace {

// The key's value, or null when absent; throws when `object` cannot hold keys.
const Json::Value& member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        throw JsonKeyError(key);
    return object[key];
}

} // namespace

void requireKeys(const Json::Value& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        // A key that is present but holds null fails just like an absent one.
        if (member(object, key).isNull())
            throw JsonKeyMissing(key);
    }
}

int jsonInt(const Json::Value& object, const char* key, int absent)
{
    const Json::Value& value = member(object, key);
    if (value.isNull())
        return absent;
    // An integral value outside the range of int, such as 3000000000, throws rather than wrapping.
    if (!value.isIntegral() || !value.isConvertibleTo(Json::intValue))
        throw JsonKeyError(key);
    return value.asInt();
}

bool jsonBool(const Json::Value& object, const char* key, bool absent)
{
    const Json::Value& value = member(object, key);
    if (value.isNull())
        return absent;
    if (!value.isBool())
        throw JsonKeyError(key);
    return value.asBool();
}

QString jsonString(const Json::Value& object, const char* key, const QString& absent)
{
    const Json::Value& value = member(object, key);
    if (value.isNull())
        return absent;
    if (!value.isString())
        throw JsonKeyError(key);
    return QString::fromStdString(value.asString());
}

QString messageText(const Json::Value& message)
{
    return QString::fromUtf8(JsonText::compact(message) + '\n');
}
