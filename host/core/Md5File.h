#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// MD5 state words A, B, C, D after the whole remaining content of `file` (RFC 1321).
// The length field is 64-bit, so files of 4 GiB and more digest correctly.
std::array<uint32_t, 4> Md5File(FILE* file);
