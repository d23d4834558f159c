#pragma once

#include <QString>

#include <json/value.h>

// The production configuration block of a device (command 51 to read, 52 to write, all
// channels) copied into a case file of the result folder, or from a file into the device.
// Both fill "Ret" of `answer` with a code of TestResultCodes.h and leave it alone on success.
// "Module", "Cases" and the case file's name must be plain names (PlainName.h).
namespace DeviceConfigFiles {

// At most this many bytes go either way.
constexpr int kMaxConfigBytes = 4 << 20;

// "FileName", "Length": the block, at most its first "Length" bytes, into <result>/<module>/
// <cases>/<FileName>; "ExportPath" names the file, empty after a failure, which leaves an
// earlier file of that name as it was.
void readIntoCaseFile(const Json::Value& request, const QString& module, const QString& cases,
                      const QString& resultFolder, int loginId, Json::Value& answer);
// "FilePath": the file's content becomes the block; "SDKRet" is the library's result.
void sendFile(const Json::Value& request, const QString& module, const QString& cases,
              const QString& resultFolder, int loginId, Json::Value& answer);

} // namespace DeviceConfigFiles
