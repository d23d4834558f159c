#pragma once

#include <cstdint>

#include "UnpackBudget.h"

// Results of ExtractCramfsImage besides 0.
enum CramfsResult {
    kCramfsNoLength = -1,         // the image's length cannot be read
    kCramfsCannotOpen = -2,       // the image cannot be opened
    kCramfsTooShort = -3,         // the image is shorter than a superblock
    kCramfsNoSuperblock = -4,     // the superblock cannot be read
    kCramfsBadSuperblock = -5,    // no superblock, unsupported features, bad sizes or a bad root
    kCramfsDataInSuperblock = -6, // file data starts inside the superblock
    kCramfsLayoutGap = -7,        // folder data does not end where file data starts
    kCramfsPastSize = -8,         // file data ends beyond the file system
    kCramfsOverLimit = -9,        // the output would pass the budget's bytes or files
    kCramfsNameRefused = -10,     // an entry's name could leave the root folder
    kCramfsDamaged =
        -11,             // a folder or file cannot be read whole: cut short, not inflating, looping
    kCramfsTimeUp = -12, // the step's time is up, or the unpack was asked to stop
    kCramfsWriteFailed = -13, // an output folder or file cannot be created or written
};

// Unpacks the little-endian cramfs image at `imagePath` into the folder tree `rootFolder`.
// Regular files and folders are written; symbolic links, device nodes, pipes and sockets are
// not created. Returns 0, or one of the results above; then what was written is removed again,
// the root folder too when this call made it.
int ExtractCramfsImage(const char* imagePath, const char* rootFolder, CUnpackBudget& budget);
// The same with a budget of its own of `maxOutputBytes`.
int ExtractCramfsImage(const char* imagePath, const char* rootFolder,
                       uint64_t maxOutputBytes = kMaxUnpackBytes);
