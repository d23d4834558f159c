#pragma once

#include <QString>

// The plug-in's log for tests that do not read it: switched off by "Enable/PrintLogEn" in the
// folder given, so no writer thread echoes lines into the test's own (single-threaded) log.
namespace PluginTestLog {

// Before anything logs.
void switchOff(const QString& folder);

} // namespace PluginTestLog
