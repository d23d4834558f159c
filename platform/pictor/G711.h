#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mediaformat/DeviceMediaBlock.h"

// Decodes G.711 samples (A-law or mu-law, one byte each) into 16-bit linear PCM.
void decodeG711(DeviceMedia::AudioCodec codec, const uint8_t* in, size_t count, int16_t* out);
