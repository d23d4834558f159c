/*
 * Keeps one shared process-wide object that holds the session id, the OEM code, a mutex-guarded
 * table of per-channel codec flags and the device-library settings. InitSDKInfo turns a JSON
 * settings text into an SdkSettings record through the helpers in the anonymous namespace. Those
 * helpers refuse any text that would not fit its fixed record field. The settings record is
 * replaced only when the text yields a usable account or usable user data. Only the codec table is
 * locked; the other fields are plain members. deleteDir is a static utility that needs no
 * instance.
 */
#include "CDataCenter.h"

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "LightWeightLog.h"
#include "PluginJson.h"
#include "common/JsonText.h"

namespace {

// Kept at file scope so releaseInstance can delete it and reset it to null. A later getInstance
// then builds a fresh object with every field back at its default.
CDataCenter* g_pDataCenter = nullptr;

// Function tag for every log line of the parsing helpers, so their warnings appear under
// InitSDKInfo.
const char* const kInitSdkInfo = "CDataCenter::InitSDKInfo";

// Copies `text` into a record field; a text that does not fit is not used at all, since a cut
// account text or user data would only fail later inside the device library.
bool copyField(char (&field)[kSdkTextSize], const QString& text, const char* key)
{
    // The size is taken from the local 8-bit bytes because those bytes are what the field
    // receives, not the QString characters.
    const QByteArray bytes = text.toLocal8Bit();
    // One byte must stay free for the terminator. A text of kSdkTextSize - 1 bytes fits exactly,
    // and one of kSdkTextSize bytes is refused.
    if (bytes.size() >= kSdkTextSize) {
        printPluginLog(QStringLiteral("%1 longer than %2 characters, ignored")
                           .arg(QLatin1String(key))
                           .arg(kSdkTextSize - 1),
                       kInitSdkInfo, LOG_WARNING);
        return false;
    }
    // Copying size + 1 bytes also takes the terminating null that QByteArray keeps after its data,
    // so the field is always terminated.
    std::memcpy(field, bytes.constData(), size_t(bytes.size()) + 1);
    return true;
}

// Account fields in their order; reading stops at the first one absent or empty.
bool readAccount(const Json::Value& root, APP_ACCOUNT_INFO& account)
{
    // Pairs each JSON key with a pointer to its field, so one loop fills Uuid, AppKey and
    // AppSecret in that order.
    const std::pair<const char*, char(*)[kSdkTextSize]> fields[] = {
        {"Uuid", &account.Uuid}, {"AppKey", &account.AppKey}, {"AppSecret", &account.AppSecret}};
    for (const auto& [key, field] : fields) {
        const QString text = jsonString(root, key);
        // A single empty or over-long value makes the whole account unused. Fields copied before
        // it stay in the record, but bUseAccount ends up false.
        if (text.isEmpty() || !copyField(*field, text, key))
            return false;
    }
    // MoveCard is read only once all three texts have been accepted.
    account.MoveCard = jsonInt(root, "MoveCard");
    return true;
}

bool readUserData(const Json::Value& root, USER_DATA_INFO& userData)
{
    // An empty or over-long UserData makes the caller clear nFlag, so the user data is not used.
    const QString data = jsonString(root, "UserData");
    if (data.isEmpty() || !copyField(userData.szData, data, "UserData"))
        return false;
    // The user data itself never reaches the log.
    printPluginLog(QStringLiteral("SetSDKInfo bUse:***"), kInitSdkInfo);
    userData.nType = jsonInt(root, "type");
    userData.nLen = jsonInt(root, "len");
    // The library reads nLen bytes of the 64-byte field.
    if (userData.nLen < 0 || userData.nLen >= kSdkTextSize) {
        printPluginLog(QStringLiteral("len %1 outside 0 to %2, user data ignored")
                           .arg(userData.nLen)
                           .arg(kSdkTextSize - 1),
                       kInitSdkInfo, LOG_WARNING);
        return false;
    }
    return true;
}

} // namespace

// Created lazily without a lock, so the first call must finish before any other thread calls it.
CDataCenter* CDataCenter::getInstance()
{
    if (!g_pDataCenter)
        g_pDataCenter = new CDataCenter;
    return g_pDataCenter;
}

void CDataCenter::releaseInstance()
{
    // Deleting null is harmless, so calling this twice is allowed.
    delete g_pDataCenter;
    g_pDataCenter = nullptr;
}

void CDataCenter::InitSDKInfo(const QString& text)
{
    printPluginLog(QStringLiteral("InitSDKInfo begin"), kInitSdkInfo);
    Json::Value root;
    // Text that does not parse as an object skips every step, and only the begin and end lines are
    // logged.
    if (JsonText::parseObject(text.toLocal8Bit(), root)) {
        try {
            // Any other MainType leaves the object untouched and returns before the end line is
            // logged.
            if (jsonInt(root, "MainType") != 35)
                return;
            // Without an OemID member, the OEM code from an earlier call or the default 0 is kept.
            if (root.isMember("OemID")) {
                m_nOemCode = oemCodeFromId(jsonString(root, "OemID"));
                printPluginLog(QStringLiteral("OemID=%1").arg(m_nOemCode), kInitSdkInfo);
            }
            // Only SubMsg 0 carries the account and user-data settings.
            if (jsonInt(root, "SubMsg") == 0) {
                // Built from scratch each time, so nothing from an earlier call leaks into a
                // partly valid text.
                SdkSettings settings;
                settings.bUseAccount = readAccount(root, settings.account);
                const bool useUserData = readUserData(root, settings.userData);
                // nFlag is the marker that CTQConnect::SetSDKInfo and InitOstrel check before
                // using the user data.
                settings.userData.nFlag = useUserData ? 1 : 0;
                // A text with neither part usable leaves the previously stored settings as they
                // were.
                if (useUserData || settings.bUseAccount) {
                    printPluginLog(QStringLiteral("SetSDKInfo bUse:%1 bAccountInfo:%2")
                                       .arg(int(useUserData))
                                       .arg(int(settings.bUseAccount)),
                                   kInitSdkInfo);
                    // bApplied marks the stored record as coming from a settings text rather than
                    // the defaults.
                    settings.bApplied = true;
                    m_sdkSettings = settings;
                }
            }
        } catch (const std::exception&) {
            // A std::exception thrown while values are read lands here. Assignments made before
            // it, such as m_nOemCode, stay in effect.
            printPluginLog(QStringLiteral("something error happened"), kInitSdkInfo, LOG_ERROR);
        }
    }
    printPluginLog(QStringLiteral("InitSDKInfo end"), kInitSdkInfo);
}

int CDataCenter::oemCodeFromId(const QString& id)
{
    // Exact comparison, so "o60" or " O60" maps to 0.
    if (id == QLatin1String("O60"))
        return 1;
    if (id == QLatin1String("O61"))
        return 2;
    return 0;
}

CDataCenter::EncodeFlags CDataCenter::unknownEncodeFlags()
{
    EncodeFlags flags;
    // Every entry of both halves starts at ENCODE_UNKNOWN until setEncodeFlags stores a real
    // table.
    flags.fill(ENCODE_UNKNOWN);
    return flags;
}

CDataCenter::EncodeFlags CDataCenter::getEncodeFlags() const
{
    // The array is returned by value under the lock, so the caller gets a consistent snapshot that
    // a concurrent setEncodeFlags cannot change halfway.
    QMutexLocker lock(&m_flagsMutex);
    return m_encodeFlags;
}

void CDataCenter::setEncodeFlags(const EncodeFlags& flags)
{
    QMutexLocker lock(&m_flagsMutex);
    m_encodeFlags = flags;
}

int CDataCenter::deleteDir(const QString& path, bool removeSelf)
{
    // Callers tell the results apart by the return code alone. -2 is given only for the top
    // folder, because sub-folders come from a listing of existing entries.
    QDir dir(path);
    if (!dir.exists())
        return -2;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        // The isSymLink check is needed because isDir follows links, and a link to a folder must
        // not be recursed into.
        if (entry.isDir() && !entry.isSymLink()) {
            // removeSelf passes down unchanged. Without it only files are deleted, and the whole
            // sub-folder tree stays in place. The first failing entry stops everything and leaves
            // a partial deletion.
            const int result = deleteDir(entry.filePath(), removeSelf);
            if (result != 0)
                return result;
            continue;
        }
        // Owner read and write rights are given first so a read-only file can be removed. Links
        // are skipped because setting permissions would change their target.
        if (!entry.isSymLink())
            QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner);
        if (!QFile::remove(entry.filePath()))
            return -3;
    }
    // rmdir succeeds only on an empty folder, which the loop above has just emptied.
    if (removeSelf && !dir.rmdir(path))
        return -4;
    return 0;
}
