#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <zlib.h>

// Reads a cramfs image through a 16 KiB window that starts on an 8 KiB boundary, so any item
// of up to 8 KiB is one pointer into the window and walking a folder or a block table rarely
// reads the file again.
class CCramfsImage
{
public:
    static constexpr size_t kMaxItem = 8192;

    CCramfsImage() = default;
    CCramfsImage(const CCramfsImage&) = delete;
    CCramfsImage& operator=(const CCramfsImage&) = delete;

    // Binds the window to an open image of `length` bytes; the caller keeps the descriptor.
    void attach(int fd, uint64_t length);
    uint64_t length() const { return m_nLength; }

    // The `size` bytes (at most kMaxItem) at byte `offset`, or null when they are not all
    // inside the file. Valid until the next call.
    const uint8_t* at(uint64_t offset, size_t size);

private:
    static constexpr uint64_t kNoBlock = UINT64_MAX;

    int m_nFd = -1;
    uint64_t m_nLength = 0;
    uint64_t m_nWindowBlock = kNoBlock;
    size_t m_nWindowFill = 0;
    std::array<uint8_t, 2 * kMaxItem> m_window{};
};

// Inflates one compressed cramfs block into a page buffer of 8 KiB.
class CCramfsInflater
{
public:
    CCramfsInflater();
    ~CCramfsInflater();
    CCramfsInflater(const CCramfsInflater&) = delete;
    CCramfsInflater& operator=(const CCramfsInflater&) = delete;

    bool isValid() const { return m_bReady; }
    // Bytes produced by one complete zlib stream, or -1 when the block is not one.
    int inflateBlock(const uint8_t* data, size_t size);
    const uint8_t* page() const { return m_page.data(); }

private:
    z_stream m_stream{};
    bool m_bReady = false;
    std::array<uint8_t, 8192> m_page{};
};

// Little-endian 32-bit word at `bytes`.
inline uint32_t CramfsWord(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}
