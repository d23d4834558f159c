#include "JsonText.h"

#include <memory>
#include <sstream>
#include <string>

namespace JsonText {

namespace {

// Building a reader or a writer from its settings costs more than reading or writing a
// message: each thread keeps its own, as they hold state while they work.
Json::CharReader& threadReader()
{
    static const Json::CharReaderBuilder builder;
    thread_local const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return *reader;
}

std::unique_ptr<Json::StreamWriter> newWriter(const char* indentation)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

QByteArray write(Json::StreamWriter& writer, const Json::Value& value)
{
    thread_local std::ostringstream stream;
    stream.str(std::string());
    stream.clear();
    writer.write(value, &stream);
    const std::string text = stream.str();
    return QByteArray(text.data(), int(text.size()));
}

} // namespace

bool parseObject(const QByteArray& text, Json::Value& out)
{
    Json::CharReader& reader = threadReader();
    Json::Value value;
    std::string errors;
    try {
        if (!reader.parse(text.constData(), text.constData() + text.size(), &value, &errors) ||
            !value.isObject())
            return false;
    } catch (const Json::Exception&) {
        return false; // nested deeper than the reader goes: it throws instead of failing
    }
    out = std::move(value);
    return true;
}

QByteArray compact(const Json::Value& value)
{
    thread_local const std::unique_ptr<Json::StreamWriter> writer = newWriter("");
    return write(*writer, value);
}

QByteArray styled(const Json::Value& value)
{
    thread_local const std::unique_ptr<Json::StreamWriter> writer = newWriter("\t");
    return write(*writer, value);
}

int intOr(const Json::Value& object, const char* key, int fallback)
{
    const Json::Value& value = object[key];
    if (value.isInt())
        return value.asInt();
    return fallback;
}

} // namespace JsonText
