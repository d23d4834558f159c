/*
 * Reads one key through jsoncpp's conversions and turns a conversion exception into false; the
 * output is reset first, so a failed read leaves 0 or empty text.
 */
#include "JsonFields.h"

namespace JsonFields {

bool readInt(const Json::Value& object, const char* key, int& out)
{
    out = 0;
    try {
        out = object[key].asInt();
        return true;
    } catch (const Json::Exception&) {
        return false;
    }
}

bool readText(const Json::Value& object, const char* key, std::string& out)
{
    out.clear();
    try {
        out = object[key].asString();
        return true;
    } catch (const Json::Exception&) {
        return false;
    }
}

} // namespace JsonFields
