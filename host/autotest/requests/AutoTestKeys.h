#pragma once

#include <optional>

#include <QString>

#include <json/value.h>

// Typed reads of request keys. A key that is present with another JSON type throws
// std::invalid_argument, which the request frame answers with "Ret" 401015.
namespace AutoTestKeys {

std::optional<QString> text(const Json::Value& request, const char* key);
std::optional<int> integer(const Json::Value& request, const char* key);
std::optional<bool> boolean(const Json::Value& request, const char* key);

} // namespace AutoTestKeys
