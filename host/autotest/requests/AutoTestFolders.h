#pragma once

#include <QString>

#include <json/value.h>

struct AutoTestRequest;

// Folder and file-name conventions shared by the automatic tests.
namespace AutoTestFolders {

// Makes the request's case folder below the result root, with all missing levels: 100 and
// the folder in `folder`, 401001 when the result root does not exist, 401002 when the folder
// cannot be made or is not one of this user's own (OwnFolder). "Module" and "Cases" must
// already be known to be plain names.
int ensureCaseFolder(const AutoTestRequest& request, QString& folder);

// `pattern` ("/ScreenShot_%1_%2_%3.png") with the local hour, minute and second.
QString clockFileName(const QString& pattern);

// Adds "?" and the plug-in folder that belongs to the test identifier to `path`; sets "Ret"
// in `answer` to 401012 when that folder is not known. A missing folder is made and not added;
// "Ret" 401002 when it cannot be made, or not as one of this user's own (OwnFolder).
void appendResultPath(const AutoTestRequest& request, QString& path, Json::Value& answer);

} // namespace AutoTestFolders
