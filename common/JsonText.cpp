#include "JsonText.h"

#include <memory>

namespace JsonText {

bool parseObject(const QByteArray& text, Json::Value& out)
{
    static const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.constData(), text.constData() + text.size(), &value, &errors) ||
            !value.isObject())
            return false;
    } catch (const Json::Exception&) {
        return false; // nested deeper than the reader goes: it throws instead of failing
    }
    out = std::move(value);
    return true;
}

namespace {

QByteArray write(const Json::Value& value, const char* indentation)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["emitUTF8"] = true;
    const std::string text = Json::writeString(builder, value);
    return QByteArray(text.data(), int(text.size()));
}

} // namespace

QByteArray compact(const Json::Value& value)
{
    return write(value, "");
}

QByteArray styled(const Json::Value& value)
{
    return write(value, "\t");
}

int intOr(const Json::Value& object, const char* key, int fallback)
{
    const Json::Value& value = object[key];
    if (value.isInt())
        return value.asInt();
    return fallback;
}

} // namespace JsonText
