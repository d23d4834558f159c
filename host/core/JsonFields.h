#pragma once

#include <string>

#include <json/json.h>

// Reading keys of a page's JSON request the way the command path does: a missing key reads as
// 0 or the empty text; a value that cannot be read as the type (a text for a number, an object
// for a text) makes the read fail.
namespace JsonFields {

bool readInt(const Json::Value& object, const char* key, int& out);
bool readText(const Json::Value& object, const char* key, std::string& out);

} // namespace JsonFields
