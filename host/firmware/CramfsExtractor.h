#pragma once

#include <cstdint>

// Most file bytes one extraction writes. Shared data and holes let a small image describe far
// more output than it holds; an image that would write more is stopped there.
constexpr uint64_t kMaxCramfsOutputBytes = uint64_t(4) << 30;

// Unpacks the little-endian cramfs image at `imagePath` into the folder tree `rootFolder`.
// Regular files and folders are written; symbolic links, device nodes, pipes and sockets are
// not created, and names that could leave the root folder are refused. Returns 0, or:
//  -1 the image's length cannot be read      -2 the image cannot be opened
//  -3 the image is shorter than a superblock  -4 the superblock cannot be read
//  -5 no cramfs superblock, unsupported features, bad sizes or a bad root
//  -6 file data starts inside the superblock  -7 folder data does not end where file data starts
//  -8 file data ends beyond the file system   -9 the output would exceed `maxOutputBytes`
//  -10 entries with names that could leave the root folder were left out
// Damaged folders and files inside the image are skipped or left short without a code.
int ExtractCramfsImage(const char* imagePath, const char* rootFolder,
                       uint64_t maxOutputBytes = kMaxCramfsOutputBytes);
