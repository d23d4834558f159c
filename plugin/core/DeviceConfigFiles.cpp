/*
 * Copies a device's configuration block between the device and files. readIntoCaseFile checks the
 * names and the "Length", makes <result>/<module>/<cases> and asks the device for the block before
 * touching any file. It then writes the block through a save file that replaces the target only on
 * commit. sendFile checks the names, the result folder and the input file, reads the file whole
 * and hands it to the device. Each check that fails sets its own "Ret" and returns, so an answer
 * carries the first failure only.
 */
#include "DeviceConfigFiles.h"

#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "TestResultCodes.h"
#include "common/PlainName.h"
#include "common/SaveWhole.h"
#include "platform/ostrel/OstrelLoader.h"
#include "plugin/base/PluginJson.h"

namespace DeviceConfigFiles {

namespace {

constexpr int kReadCommand = 51;
constexpr int kWriteCommand = 52;
constexpr int kAllChannels = -1;
// The buffer is this many bytes longer than "Length", so a device that sends a little more still
// fits; the surplus is never written.
constexpr int kReadSpare = 128;
constexpr int kReadWaitMs = 3000;
constexpr int kWriteWaitMs = 8000;

bool hasCaseNames(const QString& module, const QString& cases)
{
    return isPlainName(module) && isPlainName(cases);
}

// An empty text is no folder at all.
bool folderExists(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

} // namespace

void readIntoCaseFile(const Json::Value& request, const QString& module, const QString& cases,
                      const QString& resultFolder, int loginId, Json::Value& answer)
{
    const QString fileName = jsonString(request, "FileName");
    // A missing "Length" is refused by itself rather than taken as whatever jsonInt yields for it.
    const bool hasLength = !request["Length"].isNull();
    const int length = jsonInt(request, "Length");
    answer["ExportPath"] = "";
    // "Length" must lie in 0..kMaxConfigBytes (4 << 20 = 4194304), which also keeps the buffer
    // size within an int for the library call.
    if (!isPlainName(fileName) || !hasCaseNames(module, cases) || !hasLength || length < 0 ||
        length > kMaxConfigBytes) {
        answer["Ret"] = kRetBadKeys;
        return;
    }
    if (!folderExists(resultFolder)) {
        answer["Ret"] = kRetNoResultFolder;
        return;
    }
    const QString caseFolder = QStringLiteral("%1/%2/%3").arg(resultFolder, module, cases);
    // mkpath succeeds when the folders already exist, so a second export into the same case works.
    if (!QDir().mkpath(caseFolder)) {
        answer["Ret"] = kRetFolderNotMade;
        return;
    }
    const QString path = QStringLiteral("%1/%2").arg(caseFolder, fileName);
    // Asked first: a device that delivers nothing leaves an earlier export as it was.
    std::vector<char> buffer(size_t(length) + kReadSpare, '\0');
    int returned = -1;
    if (OstrelLoader::instance().OSTREL_GetDevConfig(loginId, kReadCommand, kAllChannels,
                                                     buffer.data(), int(buffer.size()), &returned,
                                                     kReadWaitMs) <= 0) {
        answer["Ret"] = kRetNoDeviceConfig;
        return;
    }
    // The device's bytes, at most the "Length" the page asked for; the file is replaced whole
    // or not at all.
    const int size = qBound(0, returned, length);
    // With "Length" 4096 and 5000 bytes returned, 4096 are written; a negative count gives an
    // empty file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        answer["Ret"] = kRetFileNotOpened;
        return;
    }
    // A short write or a failed commit leaves no partial file, since the save file is dropped
    // uncommitted.
    if (file.write(buffer.data(), size) != size || !commitWhole(file)) {
        answer["Ret"] = kRetFileNotWritten;
        return;
    }
    answer["ExportPath"] = path.toStdString();
}

void sendFile(const Json::Value& request, const QString& module, const QString& cases,
              const QString& resultFolder, int loginId, Json::Value& answer)
{
    const QString path = jsonString(request, "FilePath");
    // "FilePath" is any path; only the module and case names must be plain.
    if (path.isEmpty() || !hasCaseNames(module, cases)) {
        answer["Ret"] = kRetBadKeys;
        return;
    }
    if (!folderExists(resultFolder)) {
        answer["Ret"] = kRetNoResultFolder;
        return;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        answer["Ret"] = kRetNoInputFile;
        return;
    }
    QFile file(path);
    // Opened for update as well: a file the user may not change is not sent either.
    if (info.size() > kMaxConfigBytes || !file.open(QIODevice::ReadWrite)) {
        answer["Ret"] = kRetFileNotOpened;
        return;
    }
    // At most the size seen above is read, and the file is closed before the possibly slow device
    // call.
    const QByteArray content = file.read(info.size());
    file.close();
    if (content.isEmpty()) {
        answer["Ret"] = kRetFileEmpty;
        return;
    }
    const int result = OstrelLoader::instance().OSTREL_SetDevConfig(
        loginId, kWriteCommand, kAllChannels, content.constData(), content.size(), kWriteWaitMs);
    answer["SDKRet"] = result;
    // A device that needs a restart has taken the block, so only other results of zero or below
    // count as refused; "SDKRet" still shows which it was.
    if (result <= 0 && result != OSTREL_ERR_RESTART_NEEDED)
        answer["Ret"] = kRetConfigRefused;
}

} // namespace DeviceConfigFiles
