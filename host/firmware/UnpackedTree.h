#pragma once

#include <cstdint>
#include <string>

// Trees that an outside tool unpacked from an image hold what the image chose: folders the
// owner may not write, links to anywhere, devices. These make such a tree safe to work in and
// to remove, and read its files without following a link.

// Folders become writable and searchable by their owner, files readable and writable; set-id
// and sticky bits go; a process that may take over files (root) takes them over. Symbolic
// links, devices, pipes and sockets are removed. Nothing is followed. False when part of the
// tree could not be made so.
bool TameUnpackedTree(const std::string& root);

// Removes `path` with all below it, also read-only folders of its owner's; a link is removed,
// never followed. True when it is gone or was never there.
bool RemoveTree(const std::string& path);

enum class ReadFileResult { Read, Missing, TooLarge };

// Reads the whole regular file at `path`, refusing a link there as if the file were missing
// (so is anything but a regular file). A file of more than `maxBytes` is not read.
ReadFileResult ReadRegularFile(const std::string& path, std::string& content, uint64_t maxBytes);
