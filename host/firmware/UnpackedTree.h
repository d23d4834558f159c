#pragma once

#include <atomic>
#include <string>

// Trees that an outside tool unpacked from an image hold what the image chose: folders the
// owner may not write, links to anywhere, devices. These make such a tree safe to work in and
// to remove (RegularFile.h reads its files).

// Folders become writable and searchable by their owner, files readable and writable, and
// nothing else may write them; set-id and sticky bits go; a process that may take over files
// (root) takes them over. Symbolic
// links, devices, pipes and sockets are removed. Nothing is followed. False when part of the
// tree could not be made so.
bool TameUnpackedTree(const std::string& root);

// Removes `path` with all below it, also read-only folders of its owner's; a link is removed,
// never followed. True when it is gone or was never there. When `stop` turns true the removal
// ends at its next entry, leaving the rest (false).
bool RemoveTree(const std::string& path, const std::atomic<bool>* stop = nullptr);
