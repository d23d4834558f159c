#pragma once

#include <QString>

#include <json/value.h>

// Stream detection: the request's device and encoding settings go into the INI file
// "OprEn.ini" that Sentamo shares with the stream-detection tool "Fluxprobe" beside it; the
// tool examines the device's stream and its exit status and Result/ErrorInfo become the
// answer. On Linux an exit status is 0 to 255, so the tool ends with its result code less
// 404000 (its success code): status 0 is success, status n the tool's code 404000 + n.
namespace StreamDetection {

constexpr int kStartWaitMs = 30000;
constexpr int kMinRecordTime = 5;
constexpr int kMaxRecordTime = 60;
constexpr int kMarginSeconds = 5;

// The settings file that Sentamo in `appFolder` shares with the tool.
QString iniPathIn(const QString& appFolder);

// The whole request: "Ret" and, from the tool, "Result" or "ExitCode". Throws
// std::invalid_argument for a missing or mistyped key (nothing is written then).
void detect(const QString& appFolder, const Json::Value& request, Json::Value& answer);

// Writes the request's 19 values into `iniPath`, readable by the owner only; false, with the
// file as it was, when they could not be written (a full disk).
bool writeSettings(const QString& iniPath, const Json::Value& request);
// The device's password and stream key do not stay in the file after a run. They are blanked
// where they stand, so the file only shrinks and a full disk cannot keep them there; when even
// that fails the file is emptied. False when it had to be emptied or could not be.
bool clearSecrets(const QString& iniPath);

// Starts `program` with `iniPath`, waits `finishWaitMs` for its end and answers its outcome.
void runTool(const QString& program, const QString& iniPath, int finishWaitMs, Json::Value& answer);

} // namespace StreamDetection
