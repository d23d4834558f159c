#pragma once

#include <cstdint>

// Most bytes one archive unpacks to; a zip bomb stops there.
constexpr uint64_t kMaxUnzippedBytes = uint64_t(4) << 30;

// Unpacks every entry of the zip archive `zipPath` into the existing folder `folder`, creating
// the folders of entry paths as needed, and prints "extract:<name>" per entry on stdout.
// Entries whose names could leave the folder (.., absolute, drive letter, backslash) or whose
// output path is longer than 255 characters are refused and left out. Returns 0 when every
// other entry was unpacked, or:
//  -1 the archive cannot be opened
//  -2 its output would exceed `maxOutputBytes` (unpacking stops there)
//  -3 an entry cannot be read or written (unpacking stops there; an entry that cannot be read
//     leaves no file)
int UnzipToFolder(const char* zipPath, const char* folder,
                  uint64_t maxOutputBytes = kMaxUnzippedBytes);
