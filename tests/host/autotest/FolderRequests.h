#pragma once

#include <QJsonObject>
#include <QStringList>

class AutoTestHarness;

// The automatic-test requests that write into a folder the page or the plug-in names, each
// asked with a folder of the test's choice: the case folder below the result root
// ("screenshot", "screen recording", "audio recording", "data file", "download"), the plug-in's
// download folder, made when missing ("plug-in folder": `folder` + "/deeper"), the report folder
// ("report"), and the folders the report export and the configuration export write into.
namespace FolderRequests {

QStringList families();
// What the family's request answers when its folder is refused.
int refusedRet(const QString& family);
// The family's answer, asked with `folder` in place of its folder.
QJsonObject ask(AutoTestHarness& harness, const QString& family, const QString& folder);
// Whether a text of `answer` names `folder` or something below it.
bool names(const QJsonObject& answer, const QString& folder);

} // namespace FolderRequests
