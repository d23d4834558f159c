#pragma once

#include <string>

#include <json/value.h>

struct LocalInfo;

// Text of the local settings (local 8-bit encoding) as the page reads it: UTF-8.
std::string utf8FromLocal(const char* text);
// "RecPath", "CapPath" and "DownPath" of the local settings into an answer.
void putLocalFolders(const LocalInfo& info, Json::Value& answer);
