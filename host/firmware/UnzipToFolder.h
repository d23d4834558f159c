#pragma once

#include <cstdint>

#include "UnpackBudget.h"

// Results of UnzipToFolder besides 0.
enum UnzipResult {
    kUnzipCannotOpen = -1,   // the archive cannot be opened
    kUnzipOverLimit = -2,    // its output would pass the budget's bytes or files
    kUnzipEntryFailed = -3,  // an entry cannot be read or written
    kUnzipEntryRefused = -4, // an entry's name could leave the folder, or its path is too long
    kUnzipTimeUp = -5,       // the step's time is up, or the unpack was asked to stop
};

// Unpacks every entry of the zip archive `zipPath` (a zip64 archive of more than 65,535 entries
// too) into the existing folder `folder`, creating the folders of entry paths as needed, and
// prints "extract:<name>" per entry on stdout. `zipPath` must be a regular file: a pipe cannot
// be opened. An archive that lists more entries than the budget has files left is refused
// before anything is written. Entries whose names could leave the folder (.., absolute, drive
// letter, backslash) or whose output path is longer than 255 characters are refused, and so is
// an entry whose data does not match its checksum. Returns 0 when every entry was unpacked;
// otherwise one of the results above, and what was unpacked is removed again: the folder is
// left as it was.
int UnzipToFolder(const char* zipPath, const char* folder, CUnpackBudget& budget);
// The same with a budget of its own of `maxOutputBytes`.
int UnzipToFolder(const char* zipPath, const char* folder,
                  uint64_t maxOutputBytes = kMaxUnpackBytes);
