#pragma once

#include <cstddef>
#include <cstring>

#include <QByteArray>
#include <QString>

#include "DevSessionInfo.h"
#include "SdkInfo.h"
#include "platform/ostrel/OstrelLoader.h"

// One recording of a playback or download list, as the page names it.
struct RECORD_FILE_INFO {
    int nChannel;
    int nStreamType;
    char szBeginTime[32]; // "yyyy-MM-dd hh:mm:ss"
    char szEndTime[32];
    unsigned int nFileLength;
    char szFileName[108];
    int nWnd; // the playback cell
    int nFileType;
};

// Copies a page's text into a fixed field of a record: false, and the field left alone, when
// it does not fit with its terminating NUL (a value that is too long is refused, not cut).
template <size_t N> bool copyRecordText(char (&field)[N], const QByteArray& text)
{
    if (size_t(text.size()) >= N || text.contains('\0'))
        return false;
    std::memcpy(field, text.constData(), size_t(text.size()));
    std::memset(field + text.size(), 0, N - size_t(text.size()));
    return true;
}

// What the library calls that start a live stream gave.
struct LiveStreamStart {
    int handle = 0; // above 0, or the library's last error on the starting thread
    int callbackSet = 0;
    int requested = 0;
};

// Lorimex's connection to its device through the device library: initialisation with the
// application account, log-in with the page's result codes, live streams, playback,
// downloads, upgrades, configuration and file transfer. One instance for the process; the
// wrappers keep no state beyond the account and the user data and may be called from any
// thread. Every wrapper logs under "CTQConnect::<operation>".
class CTQConnect
{
public:
    // Created on first use (on the main thread, before other threads use it); never deleted.
    static CTQConnect* GetInstance();
    virtual ~CTQConnect() = default;

    // 1 when the library started, 0 when it did not (or could not be loaded).
    virtual int InitOstrel(OSTREL_DisconnectCallback callback, void* user);
    virtual void UninitOstrel();
    // Log-in id above 0 (*code 100), or the library's error (0 or negative) with the page's
    // code in *code. Fills the record's serial number (log-in by address), channel counts,
    // device type, build date and device texts, or its cloud error text.
    virtual int ConnectDevice(DEV_SESSION_INFO* device, int* code);
    virtual int DisconnectDevice(int loginId);

    // Takes the account when useAccount, and the user data when its flag is set; before
    // InitOstrel.
    void SetSDKInfo(const APP_ACCOUNT_INFO& account, const USER_DATA_INFO& userData,
                    bool useAccount);
    void SetMessageCallback(OSTREL_MessageCallback callback, void* user);

    // Live streams: the handle above 0; on failure 0 (first form) or the library's error.
    int ConnectChanel(int loginId, int channel, int streamType, OSTREL_DataCallback callback,
                      void* user);
    int ConnectChanel_V2(int loginId, int channel, int streamType, OSTREL_FrameCallback callback,
                         void* user);
    // ConnectChanel_V2 in two halves, for a caller that starts several streams at once and
    // logs them in its own order: the library calls (any thread), then their log line.
    LiveStreamStart StartLiveStream_V2(int loginId, int channel, int streamType,
                                       OSTREL_FrameCallback callback, void* user);
    void LogLiveStreamStart(const LiveStreamStart& start);
    int DisconnectChannel(int handle, OSTREL_DataCallback callback, void* user);
    int DisconnectChannel_V2(int handle, OSTREL_FrameCallback callback, void* user);
    int RequestStream(int loginId, int channel, int streamType);

    enum PlaybackKind { PLAYBACK_BY_FILE = 1, PLAYBACK_BY_TIME = 2 };
    // The playback handle above 0; -1 for an entry or kind that cannot be played; otherwise the
    // library's failure value with *error the library's error.
    int BeginPlayback(int loginId, int channel, int kind, const RECORD_FILE_INFO& entry,
                      OSTREL_DataCallback data, OSTREL_PositionCallback position, void* user,
                      int* error);
    int EndPlayback(int handle);
    // Speeds: 0 normal, 2 paused, 16-19 slow steps 1-4, 32-35 fast steps 1-4. The speed now in
    // force.
    int SetPlaybackSpeed(int handle, int newSpeed, int oldSpeed);
    int SetPlaybackPos(int handle, int seconds);

    int StartDownLoad(int loginId, const RECORD_FILE_INFO& entry, const char* savePath,
                      OSTREL_PositionCallback position, void* user);
    int StopDownLoad(int handle);

    // 100, or the page's code.
    int StartLocalUpgrade(int loginId, const QString& path, OSTREL_UpgradeCallback callback,
                          void* user);
    int StartOnlineUpgrade(int loginId, const QString& firmware, OSTREL_UpgradeCallback callback,
                           void* user);
    // The state of the upgrade whose handle the progress callback reported.
    int GetUpgradeState(int upgradeHandle);
    void StopUpgrade(int upgradeHandle);
    // *newest becomes the device's newest firmware when its date differs from `current`.
    int GetNewFirmwareVersion(int loginId, const QString& current, QString* newest);

    // flags[i] tells the codec of channel i's main stream, flags[64 + i] of its extra stream:
    // CDataCenter::ENCODE_H264, ENCODE_OTHER, or ENCODE_UNKNOWN for every stream the device did
    // not describe. 100, or the failure's code when the formats could not be read (all
    // unknown then).
    int GetEncodeFormats(int loginId, int flags[128]);
    int GetChannelAbility(int loginId, const char* name, char* buffer, int size);
    bool GetScaleTwoLensAbility(int loginId, int channel, bool byPath);
    int GetScaleTwoLensConfig(int loginId, int channel, int streamType, float* times,
                              bool allChannels, float* maxTimes);
    int SetScaleTwoLensConfig(int loginId, int channel, int streamType, float timesOri,
                              float times);

    // Kind 0: the file becomes the device configuration; kinds 1 to 4: the file is sent as
    // announced for that kind (sound files, the custom alarm voice). 100 or the page's code.
    int ImportFile(int kind, int loginId, int channel, const QString& path,
                   OSTREL_TransferCallback callback, void* user);
    // The transfer description of kinds 1 to 4 for a file of `size` bytes (`channel` -1 for
    // all channels).
    static QString ImportDescription(int kind, int channel, qint64 size);
    // 1 started, -1 the device refused the description, -2 the transfer did not start.
    int SendAudioFile(int loginId, const char* path, const char* description, void* user,
                      OSTREL_TransferCallback callback);

    // Library errors as page codes: of a log-in, and of every other call.
    static int MapLoginError(int error);
    static int MapOstrelError(int error);

    // The application account in "Cloud/Uuid", "Cloud/AppKey", "Cloud/AppSecret" and
    // "Cloud/MoveCard" of the INI file `path`; built-in values where a key is missing or too
    // long.
    static APP_ACCOUNT_INFO accountFromSettings(const QString& path);

private:
    CTQConnect();
    int lastError() const { return m_ostrel.OSTREL_GetLastError(); }
    int playbackControl(int handle, int action, int param);

    OstrelLoader& m_ostrel;
    APP_ACCOUNT_INFO m_accountInfo;
    USER_DATA_INFO m_userData;
};
