#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Files that a page chooses or a program holds are opened without waiting: a pipe or a device
// put where a file was expected would otherwise hold the opening thread until someone writes
// to it. Only a regular file is taken.

// Opens `path` for reading when it is a regular file; with `followLink` false a link there
// counts as no file. The descriptor blocks as usual once open. -1 for anything else.
int OpenRegularFile(const std::string& path, bool followLink);

// The same as a stream for reading ("rb"), or null.
FILE* OpenRegularStream(const std::string& path);

enum class ReadFileResult { Read, Missing, TooLarge };

// Reads the whole regular file at `path`, refusing a link there as if the file were missing
// (so is anything but a regular file). A file of more than `maxBytes` is not read.
ReadFileResult ReadRegularFile(const std::string& path, std::string& content, uint64_t maxBytes);
