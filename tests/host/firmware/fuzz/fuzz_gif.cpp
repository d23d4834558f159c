// Decodes arbitrary bytes as a GIF file, whole and in pieces: nothing may crash or read out of
// bounds, and feeding in pieces must give what one feed gives.
#include <algorithm>
#include <cstdlib>

#include "host/firmware/GifDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size; the rest is the file.
    const size_t piece = data[0] % 64 + 1;
    ++data;
    --size;

    GifDecoder whole;
    const DecodedImage* wholeImage = whole.feed(data, size);

    GifDecoder pieces;
    const DecodedImage* piecesImage = nullptr;
    for (size_t at = 0; at < size; at += piece)
        piecesImage = pieces.feed(data + at, std::min(piece, size - at));

    if (size > 0 && bool(wholeImage) != bool(piecesImage))
        abort();
    if (wholeImage && piecesImage && wholeImage->pixels != piecesImage->pixels)
        abort();
    return 0;
}
