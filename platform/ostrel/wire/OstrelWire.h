#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

// The framing between the device library and a device (and its cloud directory). Every
// message is a 20-byte header followed by a JSON text and a binary part:
//   0-3   magic "OSRL"
//   4-7   type (MessageType), little-endian
//   8-11  id: the request number for requests and replies, the handle for data and events
//   12-15 length of the JSON text
//   16-19 length of the binary part
// Lengths above the limits below mark a broken peer: the connection is dropped.
namespace OstrelWire {

enum MessageType : uint32_t { Request = 1, Reply = 2, Data = 3, Event = 4 };

constexpr size_t kHeaderSize = 20;
constexpr uint32_t kMaxJson = 1u << 20;
constexpr uint32_t kMaxBinary = 17u << 20; // a whole block of the largest payload, with room
constexpr size_t kChunkSize = 64 * 1024;   // file data is sent in pieces of this size

struct Message {
    uint32_t type = 0;
    uint32_t id = 0;
    std::string json;
    std::vector<uint8_t> binary;
};

std::vector<uint8_t> encode(uint32_t type, uint32_t id, const std::string& json,
                            const uint8_t* binary = nullptr, size_t binarySize = 0);

// Collects received bytes and cuts them into messages.
class Reader
{
public:
    enum class Result { Message, NeedMore, Invalid };

    void append(const uint8_t* data, size_t size);
    Result next(Message& message);
    // Some bytes of a message that is not whole yet have come.
    bool hasPartial() const { return m_offset < m_buffer.size(); }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_offset = 0;
};

// Members of a JSON object read without trusting its shape: a missing member, a member of
// another type or a value that is not an object at all gives the fallback.
const Json::Value& member(const Json::Value& object, const char* key);
int intOf(const Json::Value& object, const char* key, int fallback = 0);
double numberOf(const Json::Value& object, const char* key, double fallback = 0);
bool boolOf(const Json::Value& object, const char* key, bool fallback = false);
std::string textOf(const Json::Value& object, const char* key);

// Compact one-line JSON text.
std::string toText(const Json::Value& value);
// False when the text is not one JSON value.
bool parse(const std::string& text, Json::Value& value);

} // namespace OstrelWire
