#pragma once

#include <initializer_list>
#include <stdexcept>

#include <QString>

#include <json/value.h>

// Typed reading of the keys of requests and settings, and the text of answers.

// A key whose value has another type than the reader expects.
class JsonKeyError : public std::runtime_error
{
public:
    explicit JsonKeyError(const char* key);
};

// A key the request needs is absent or null.
class JsonKeyMissing : public std::runtime_error
{
public:
    explicit JsonKeyMissing(const char* key);
};

// Throws JsonKeyMissing unless each of `keys` holds a value other than null, and
// JsonKeyError when `object` cannot hold keys.
void requireKeys(const Json::Value& object, std::initializer_list<const char*> keys);

// An absent or null key gives `absent`; any other type, or an `object` that is not an object,
// throws JsonKeyError.
int jsonInt(const Json::Value& object, const char* key, int absent = 0);
bool jsonBool(const Json::Value& object, const char* key, bool absent = false);
QString jsonString(const Json::Value& object, const char* key, const QString& absent = QString());

// Compact, on one line ending in a line feed.
QString messageText(const Json::Value& message);
