#pragma once

#include <memory>

#include "DecodedImage.h"

// Decodes the JPEG file at `path` (8-bit path) into 16-bit pixels of `format`. The width is
// the decoded width with its lowest bit cleared. Null when the file cannot be opened, libjpeg
// meets a fatal error, the picture is larger than kMaxDecodedPixels or `giveUp` turns true on
// the way; warnings (such as data that ends early) do not stop it.
std::unique_ptr<DecodedImage> LoadJpegFile(const char* path, int format,
                                           const DecodeGiveUp& giveUp = {});

// Reads the width and height of the PNG file at `path` from its IHDR chunk. 0, or -1 when the
// file cannot be opened or is not that long a PNG file; both outputs stay 0 unless read.
int GetPNGWidthHeight(const char* path, int& width, int& height);
