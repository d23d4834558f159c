#pragma once

#include <cstdint>

struct AVCodecParameters;

// Fills the picture size, pixel aspect and colour of `parameters` from an H.264 access unit
// (Annex B) that can be decoded on its own: one that carries a sequence parameter set, a
// picture parameter set and a slice. False, with `parameters` untouched, for any other unit.
// Reading the sequence parameter set costs microseconds where decoding the picture to learn
// the same takes milliseconds.
bool readH264StreamInfo(const uint8_t* data, int length, AVCodecParameters* parameters);
