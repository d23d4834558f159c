#pragma once

#include <string>

// Writes `text` to a file of /proc; false when it cannot.
bool writeProcFile(const char* path, const std::string& text);

// Without root: moves this process into a user namespace of its own where it keeps the user's
// and group's ids and holds the capabilities to make namespaces of other kinds (network,
// mounts) that belong to it. Call it before any thread starts.
bool enterOwnUserNamespace();
