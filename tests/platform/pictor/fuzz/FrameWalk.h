#pragma once

#include "platform/pictor/FileSource.h"

// Reads every frame of an opened source, then steps back to key pictures at places the input
// chooses and reads on from there, checking what the readers promise: nothing may crash, and
// pictures are numbered within the source.
void walkFrames(FileSource& source, const uint8_t* data, size_t size);
