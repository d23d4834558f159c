#include <cstdint>
#include <cstdio>
#include <cstring>

#include "LogoFiles.h"
#include "RegularFile.h"

namespace {

uint32_t BigEndianWord(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

} // namespace

int GetPNGWidthHeight(const char* path, int& width, int& height)
{
    width = 0;
    height = 0;
    // A pipe or a device is no picture, and would hold the reader until someone writes to it.
    FILE* file = path ? OpenRegularStream(path) : nullptr;
    if (!file) {
        printf("[GetPNGWidthHeight]:can't open file:%s\n", path ? path : "");
        return -1;
    }
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Signature, then the IHDR chunk's length and type, then its width and height.
    unsigned char head[24];
    const size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    if (got < sizeof head || std::memcmp(head, kSignature, sizeof kSignature) != 0) {
        printf("[GetPNGWidthHeight]:png format error\n");
        return -1;
    }
    width = int(BigEndianWord(head + 16));
    height = int(BigEndianWord(head + 20));
    return 0;
}
