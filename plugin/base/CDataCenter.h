#pragma once

#include <array>

#include <QMutex>
#include <QString>

#include "SdkInfo.h"

// Lorimex's session data: the session id, the OEM code and the per-channel H.264 flags, and the
// device-library settings of the command line.
class CDataCenter
{
public:
    // Entry n (0-63): the codec of channel n's main stream; entry 64 + n: of its extra stream.
    using EncodeFlags = std::array<int, 128>;
    enum EncodeFlag { ENCODE_UNKNOWN = -1, ENCODE_OTHER = 0, ENCODE_H264 = 1 };

    // Created on first use, on the main thread before the other threads start.
    static CDataCenter* getInstance();
    static void releaseInstance();
    virtual ~CDataCenter() = default;

    // Parses the device-library settings text (a "MainType" 35 object) and keeps what it asks.
    void InitSDKInfo(const QString& text);
    const SdkSettings& sdkSettings() const { return m_sdkSettings; }

    // 1 for "O60", 2 for "O61", 0 for anything else (case-sensitive).
    static int oemCodeFromId(const QString& id);
    int oemCode() const { return m_nOemCode; }

    int sessionId() const { return m_nSessionID; }
    void setSessionId(int sessionId) { m_nSessionID = sessionId; }

    // The recording paths read the table on their own threads while requests write it. Every
    // entry is ENCODE_UNKNOWN until the first store.
    EncodeFlags getEncodeFlags() const;
    void setEncodeFlags(const EncodeFlags& flags);

    // Removes the folder's files, recursing into sub-folders, and with removeSelf the folders
    // too. 0 success, -2 no such folder, -3 a file could not be removed, -4 a folder could not.
    // Symbolic links are removed, never followed.
    static int deleteDir(const QString& path, bool removeSelf);

private:
    CDataCenter() = default;
    static EncodeFlags unknownEncodeFlags();

    int m_nSessionID = 0;
    int m_nOemCode = 0;
    mutable QMutex m_flagsMutex;
    EncodeFlags m_encodeFlags = unknownEncodeFlags();
    SdkSettings m_sdkSettings;
};
