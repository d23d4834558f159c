#pragma once

#include <QString>

// The plug-in's log for tests that do not read it: switched off by "Enable/PrintLogEn" in the
// folder given, so no writer thread echoes lines into the test's own (single-threaded) log.
namespace PluginTestLog {

// Before anything logs.
void switchOff(const QString& folder);

// Makes `folder` the plug-in's application folder ("ClientCfg.ini" and the files the plug-in
// keeps beside itself), with the log switched off there. Before anything logs.
void useQuietApplicationFolder(const QString& folder);

} // namespace PluginTestLog
