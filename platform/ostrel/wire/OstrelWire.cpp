/*
 * Builds and cuts the framed messages of the wire format and reads JSON members without trusting
 * their shape. encode lays out the magic, type, id and the two lengths as little-endian words,
 * then the JSON text and the binary part. Reader buffers received bytes, and next() hands out one
 * whole message at a time, moving its offset only past complete messages. The JSON helpers return
 * a fallback whenever a member is missing or of another type, and parse turns a thrown reader
 * error into a false return.
 */
#include "OstrelWire.h"

#include <cstring>
#include <memory>

namespace OstrelWire {

namespace {

const uint8_t kMagic[4] = {'O', 'S', 'R', 'L'};

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void putLE32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t getLE32(const uint8_t* data)
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
           uint32_t(data[3]) << 24;
}

} // namespace

std::vector<uint8_t> encode(uint32_t type, uint32_t id, const std::string& json,
                            const uint8_t* binary, size_t binarySize)
{
    std::vector<uint8_t> out;
    // One allocation for the whole message: the 20 header bytes plus both parts.
    out.reserve(kHeaderSize + json.size() + binarySize);
    out.insert(out.end(), kMagic, kMagic + 4);
    putLE32(out, type);
    putLE32(out, id);
    putLE32(out, uint32_t(json.size()));
    putLE32(out, uint32_t(binarySize));
    out.insert(out.end(), json.begin(), json.end());
    if (binarySize > 0)
        out.insert(out.end(), binary, binary + binarySize);
    return out;
}

void Reader::append(const uint8_t* data, size_t size)
{
    // Drop what has been consumed before growing, so the buffer stays one message large.
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > (1u << 20)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(m_offset));
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

Reader::Result Reader::next(Message& message)
{
    const size_t available = m_buffer.size() - m_offset;
    if (available < kHeaderSize)
        return Result::NeedMore;
    const uint8_t* header = m_buffer.data() + m_offset;
    // The magic and both lengths are checked before waiting for the body, so a broken header is
    // reported at once rather than after waiting for a length of up to 4 GiB.
    if (std::memcmp(header, kMagic, 4) != 0)
        return Result::Invalid;
    const uint32_t jsonSize = getLE32(header + 12);
    const uint32_t binarySize = getLE32(header + 16);
    if (jsonSize > kMaxJson || binarySize > kMaxBinary)
        return Result::Invalid;
    // For example jsonSize 10 and binarySize 0 need 30 bytes; with 25 available, NeedMore returns
    // and m_offset stays where it was.
    const size_t total = kHeaderSize + jsonSize + binarySize;
    if (available < total)
        return Result::NeedMore;

    message.type = getLE32(header + 4);
    message.id = getLE32(header + 8);
    const char* json = reinterpret_cast<const char*>(header + kHeaderSize);
    message.json.assign(json, jsonSize);
    const uint8_t* binary = header + kHeaderSize + jsonSize;
    message.binary.assign(binary, binary + binarySize);
    m_offset += total;
    return Result::Message;
}

const Json::Value& member(const Json::Value& object, const char* key)
{
    // A static null value, so the returned reference stays valid for the caller whatever object
    // was passed.
    static const Json::Value none;
    if (!object.isObject())
        return none;
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found ? *found : none;
}

int intOf(const Json::Value& object, const char* key, int fallback)
{
    const Json::Value& value = member(object, key);
    return value.isInt() ? value.asInt() : fallback;
}

double numberOf(const Json::Value& object, const char* key, double fallback)
{
    const Json::Value& value = member(object, key);
    return value.isNumeric() ? value.asDouble() : fallback;
}

bool boolOf(const Json::Value& object, const char* key, bool fallback)
{
    const Json::Value& value = member(object, key);
    if (value.isBool())
        return value.asBool();
    // Besides true and false, any nonzero int counts as true and 0 as false.
    return value.isInt() ? value.asInt() != 0 : fallback;
}

std::string textOf(const Json::Value& object, const char* key)
{
    const Json::Value& value = member(object, key);
    return value.isString() ? value.asString() : std::string();
}

std::string toText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // Empty indentation makes the writer emit the value on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parse(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const Json::Exception&) {
        return false; // nested deeper than the reader goes: it throws instead of failing
    }
}

} // namespace OstrelWire
