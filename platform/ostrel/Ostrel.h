#pragma once

/*
 * Ostrel: the device network library. Logs in to a device by address, serial number or cloud
 * token, receives its live and recorded streams, downloads recordings, upgrades the device,
 * reads and writes its configuration, sends files to it and carries two-way talk.
 *
 * Rules every caller can rely on:
 * - Every function returns an int. Handles (log-in ids, stream, playback, download, upgrade,
 *   transfer and talk handles) are above 0 and are never handed out twice in a process.
 * - After a failed call OSTREL_GetLastError() on the same thread gives the reason (an
 *   OSTREL_ERR_ value).
 * - Callbacks run on the library's own threads and never while the library holds a lock, so a
 *   callback may call back into the library. Each stream, playback, download, upgrade,
 *   transfer and talk handle has a thread of its own, so one slow callback holds up only its
 *   own handle.
 * - Stopping a stream, playback, download, upgrade, transfer or talk, removing a callback and
 *   logging out wait for callbacks of that handle that are already running (except when called
 *   from inside such a callback) and no callback of it runs afterwards.
 * - A lost connection (device gone, connection dropped) fires the disconnect callback exactly
 *   once for the log-in; it is not fired for a log-out. Later calls on the lost log-in fail
 *   with OSTREL_ERR_NOT_CONNECTED; stopping its handles and logging out still succeed.
 * - Media arrive as blocks of the device media format (DeviceMediaBlock.h).
 */

#ifdef __cplusplus
extern "C" {
#endif

#define OSTREL_API __attribute__((visibility("default")))

/* Errors (OSTREL_GetLastError, log-in error outputs and negative results). */
enum {
    OSTREL_OK = 0,
    OSTREL_ERR_NOT_INITIALISED = -10000,
    OSTREL_ERR_PARAMETER = -10002,
    OSTREL_ERR_HANDLE = -10003,        /* unknown or already closed handle */
    OSTREL_ERR_NOT_CONNECTED = -10004, /* the log-in's connection is lost */
    OSTREL_ERR_NETWORK = -10005,       /* cannot reach the device or no answer in time */
    OSTREL_ERR_RESOURCE = -10006,      /* out of handles or threads */
    OSTREL_ERR_BUFFER_SMALL = -10008,
    OSTREL_ERR_UNSUPPORTED = -10009, /* the device does not know the request */
    OSTREL_ERR_NO_FILE = -10010,     /* no such recording, or a local file that cannot be read */
    OSTREL_ERR_PROTOCOL = -10011,    /* the device sent something malformed */
    OSTREL_ERR_LIBRARY_MISSING = -10012, /* the library could not be loaded (loader only) */
    OSTREL_ERR_UPGRADE_REFUSED = -512,   /* the device refuses this firmware */
    OSTREL_ERR_NO_RIGHT = -11300,        /* the user may not log in from here */
    OSTREL_ERR_PASSWORD = -11301,
    OSTREL_ERR_NO_USER = -11302,
    OSTREL_ERR_USER_LOCKED = -11303,
    OSTREL_ERR_BLACKLISTED = -11304,
    OSTREL_ERR_TOO_MANY_LOGINS = -11307,
    OSTREL_ERR_NOT_ACTIVATED = -11317,  /* the device must be given a password first */
    OSTREL_ERR_RESTART_NEEDED = -11401, /* accepted; takes effect after the device restarts */
    OSTREL_ERR_CLOUD = -11613           /* the cloud refused; see szCloudError */
};

/* Connection kinds of OSTREL_Login and OSTREL_LoginEx_V2. */
enum { OSTREL_CONNECT_DIRECT = 0, OSTREL_CONNECT_CLOUD = 2 };
/* Log-in mode of OSTREL_LoginEx_V2: the user argument carries a cloud token. */
enum { OSTREL_LOGIN_TOKEN = 7 };

/* Frame types of OSTREL_FRAME_INFO and data kinds of the block callbacks. */
enum {
    OSTREL_FRAME_KEY = 1,   /* block starts with the 16-byte key-frame header */
    OSTREL_FRAME_AUDIO = 2, /* block starts with the 8-byte audio header */
    OSTREL_FRAME_OTHER = 3  /* block starts with the 8-byte other-frame header */
};

/* Encode types of OSTREL_FRAME_INFO. */
enum { OSTREL_ENCODE_H264 = 2, OSTREL_ENCODE_G711A = 3, OSTREL_ENCODE_H265 = 5 };

/* Stream types. */
enum { OSTREL_STREAM_MAIN = 0, OSTREL_STREAM_EXTRA = 1 };

/* Message kinds of the message callback. */
enum { OSTREL_MESSAGE_ALARM = 1 };

/* Alarm states in OSTREL_ALARM_INFO. */
enum { OSTREL_ALARM_START = 0, OSTREL_ALARM_STOP = 1, OSTREL_ALARM_PULSE = 2 };

/* Playback control actions. Seek: seconds from the start of the playback. Fast and slow:
   step 1 to 4 doubles or halves the speed that many times, 0 is normal speed. */
enum {
    OSTREL_PLAY_PAUSE = 0,
    OSTREL_PLAY_RESUME = 1,
    OSTREL_PLAY_SEEK = 2,
    OSTREL_PLAY_FAST = 3,
    OSTREL_PLAY_SLOW = 4
};

/* Upgrade modes and states. States 1 and 3 are final. */
enum { OSTREL_UPGRADE_ONLINE = 0, OSTREL_UPGRADE_LOCAL_FILE = 1 };
enum {
    OSTREL_UPGRADE_SENDING = 0,
    OSTREL_UPGRADE_DONE = 1,
    OSTREL_UPGRADE_WRITING = 2,
    OSTREL_UPGRADE_FAILED = 3
};

/* File transfer results (the callback's result kind) and control actions. */
enum {
    OSTREL_TRANSFER_DONE = 1,
    OSTREL_TRANSFER_REFUSED = 2, /* value: the device's reason */
    OSTREL_TRANSFER_BROKEN = 3   /* the connection or the local file failed */
};
enum { OSTREL_TRANSFER_RELEASE = 1 };

/* Position report of a playback or download: current is -1 once the data has ended. A
   playback reports only its end. */
enum { OSTREL_POSITION_END = -1 };

/* Device information filled by the log-ins; texts are always NUL-terminated. */
typedef struct OSTREL_DEVICE_INFO {
    int nBuildYear;
    int nBuildMonth;
    int nBuildDay;
    int nDeviceType; /* 0 camera, 1 recorder, 2 single-lens home camera; others as the device says
                      */
    int nVideoChannels;
    int nExtraChannels; /* channels beyond the video inputs (such as network channels) */
    int nAlarmInputs;
    int nAlarmOutputs;
    char szSerialNumber[32];
    char szDeviceModel[64];
    char szSoftwareVersion[64];
    char szCloudError[260]; /* the cloud's reason after OSTREL_ERR_CLOUD */
    char reserved[832 - 32 - 32 - 64 - 64 - 260];
} OSTREL_DEVICE_INFO;

/* Handed over with every live block of the frame callback. */
typedef struct OSTREL_FRAME_INFO {
    int nFrameType;             /* OSTREL_FRAME_ */
    const unsigned char* pData; /* the whole block, header included */
    int nLength;                /* bytes of pData */
    int nEncodeType;            /* OSTREL_ENCODE_ */
    int nChannel;
    int nStreamType;
    int nYear, nMonth, nDay, nHour, nMinute, nSecond; /* device time of the last key frame */
    int nSequence;                                    /* frame counter of the stream */
    int nFrameRate;                                   /* of the last key frame */
    unsigned short nWidth;
    unsigned short nHeight;
} OSTREL_FRAME_INFO;

/* Alarm record of the message callback (172 bytes). */
typedef struct OSTREL_ALARM_INFO {
    int nChannel;
    int nEvent;
    int nStatus;     /* OSTREL_ALARM_ */
    char szTime[32]; /* "yyyy-MM-dd hh:mm:ss", device time */
    char szSerialNumber[32];
    char szDescription[96];
} OSTREL_ALARM_INFO;

typedef struct OSTREL_TIME {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
} OSTREL_TIME;

/* A recording asked for by name (playback and download). */
typedef struct OSTREL_FILE_REQUEST {
    int nChannel;
    int nStreamType;
    unsigned int nFileLength; /* as listed by the device; informative */
    OSTREL_TIME begin;
    OSTREL_TIME end;
    char szFileName[108];
} OSTREL_FILE_REQUEST;

/* Recordings of a channel between two times, played one after the other. */
typedef struct OSTREL_TIME_REQUEST {
    int nChannel;
    int nStreamType;
    int nFileType; /* 0 all recordings, otherwise only recordings of that type */
    OSTREL_TIME begin;
    OSTREL_TIME end;
    char szBeginText[32]; /* the caller's own texts of the two times; informative */
    char szEndText[32];
} OSTREL_TIME_REQUEST;

typedef struct OSTREL_APP_ACCOUNT {
    char szUuid[64];
    char szAppKey[64];
    char szAppSecret[64];
    int nMoveCard;
} OSTREL_APP_ACCOUNT;

typedef void (*OSTREL_DisconnectCallback)(int loginId, const char* address, int port, void* user);
typedef int (*OSTREL_MessageCallback)(int loginId, const char* record, int length, void* user,
                                      int messageKind, int sequence);
/* Live (first form) and playback data: one block; dataKind is its OSTREL_FRAME_ type. */
typedef int (*OSTREL_DataCallback)(int handle, int dataKind, const unsigned char* data, int length,
                                   void* user);
/* Live data, second form: one block with its frame record. */
typedef int (*OSTREL_FrameCallback)(int handle, const OSTREL_FRAME_INFO* frame, void* user);
typedef void (*OSTREL_PositionCallback)(int handle, int total, int current, void* user);
typedef void (*OSTREL_UpgradeCallback)(int loginId, int upgradeHandle, int totalSize, int sentSize,
                                       void* user);
typedef void (*OSTREL_TransferCallback)(int transferHandle, int result, int value, int extra,
                                        void* user);
/* Device audio of a talk: one audio block; flag is OSTREL_FRAME_AUDIO. */
typedef void (*OSTREL_TalkCallback)(int talkHandle, const char* data, int length, int flag,
                                    void* user);

/* Set-up. OSTREL_UserData works only before OSTREL_Init. */
OSTREL_API int OSTREL_UserData(int type, const char* data, int length);
OSTREL_API int OSTREL_Init(OSTREL_DisconnectCallback callback, void* user); /* 1, or 0 */
OSTREL_API int OSTREL_Cleanup(void);
OSTREL_API int OSTREL_InitAppInfo(const OSTREL_APP_ACCOUNT* account); /* 1, or 0 */
OSTREL_API int OSTREL_GetLastError(void);

/* Log-in: a log-in id above 0, or 0 with *error set. OSTREL_Login by address (direct) or by
   serial number through the cloud; OSTREL_LoginEx_V2 with mode OSTREL_LOGIN_TOKEN takes the
   cloud token in place of the user. The device information is filled in both cases; after
   OSTREL_ERR_CLOUD only its szCloudError. */
OSTREL_API int OSTREL_Login(const char* addressOrSerial, int port, const char* user,
                            const char* password, OSTREL_DEVICE_INFO* info, int* error,
                            int connectKind);
OSTREL_API int OSTREL_LoginEx_V2(const char* serial, int port, const char* userOrToken,
                                 const char* password, OSTREL_DEVICE_INFO* info, int mode,
                                 int* error, int connectKind);
OSTREL_API int OSTREL_PreLogout(int loginId); /* no disconnect callback from here on */
OSTREL_API int OSTREL_Logout(int loginId);    /* 1, or 0 for an unknown log-in */

/* Alarms: the message callback is process-wide; a log-in reports alarms once switched on. */
OSTREL_API int OSTREL_SetMessageCallback(OSTREL_MessageCallback callback, void* user);
OSTREL_API int OSTREL_SetupAlarmChan(int loginId);

/* Live streams. */
OSTREL_API int OSTREL_RealPlay(int loginId, int channel, int streamType);
OSTREL_API int OSTREL_SetRealDataCallBack(int handle, OSTREL_DataCallback callback, void* user);
OSTREL_API int OSTREL_DelRealDataCallBack(int handle, OSTREL_DataCallback callback, void* user);
OSTREL_API int OSTREL_SetRealDataCallBack_V2(int handle, OSTREL_FrameCallback callback, void* user);
OSTREL_API int OSTREL_DelRealDataCallBack_V2(int handle, OSTREL_FrameCallback callback, void* user);
/* Asks the device for a key frame next on that channel's stream. 1, or 0. */
OSTREL_API int OSTREL_MakeKeyFrame(int loginId, int channel, int streamType);
OSTREL_API int OSTREL_StopRealPlay(int handle); /* 1, or 0 for an unknown handle */

/* Playback of recordings. */
OSTREL_API int OSTREL_PlayBackByName(int loginId, const OSTREL_FILE_REQUEST* file,
                                     OSTREL_PositionCallback position, OSTREL_DataCallback data,
                                     void* user);
OSTREL_API int OSTREL_PlayBackByTimeEx(int loginId, const OSTREL_TIME_REQUEST* request,
                                       OSTREL_DataCallback data, OSTREL_PositionCallback position,
                                       void* user);
OSTREL_API int OSTREL_PlayBackControl(int handle, int action, int param); /* 1, or 0 */
OSTREL_API int OSTREL_StopPlayBack(int handle);                           /* 1, or 0 */

/* Download of a recording into a local file (created or replaced). Positions are bytes. */
OSTREL_API int OSTREL_GetFileByName(int loginId, const OSTREL_FILE_REQUEST* file,
                                    const char* savePath, OSTREL_PositionCallback position,
                                    void* user);
OSTREL_API int OSTREL_StopGetFile(int handle); /* 1, or 0 */

/* Upgrades: a handle above 0 once the device has accepted. The callback reports bytes sent
   (local) or fetched (online); OSTREL_GetUpgradeState gives the state it belongs to. */
OSTREL_API int OSTREL_StartUpgrade(int loginId, const char* firmwarePath, int mode,
                                   OSTREL_UpgradeCallback callback, void* user);
OSTREL_API int OSTREL_StartUpgradeOnline(int loginId, const char* firmware, int mode,
                                         OSTREL_UpgradeCallback callback, void* user);
OSTREL_API int OSTREL_GetUpgradeState(int upgradeHandle);
OSTREL_API int OSTREL_CloseUpgrade(int upgradeHandle);

/* Configuration blocks: get gives 1 with *returned bytes; set gives 1, or
   OSTREL_ERR_RESTART_NEEDED when the device keeps the block but must restart. */
OSTREL_API int OSTREL_GetDevConfig(int loginId, int command, int channel, char* buffer, int size,
                                   int* returned, int timeoutMs);
OSTREL_API int OSTREL_SetDevConfig(int loginId, int command, int channel, const char* data,
                                   int length, int timeoutMs);

/* JSON configuration, operations and abilities: 1 on success with the reply text in buffer,
   NUL-terminated. Channel -1 means all channels. */
OSTREL_API int OSTREL_GetDevConfig_Json(int loginId, const char* name, int command, int channel,
                                        char* buffer, int size, int* returned, int timeoutMs);
OSTREL_API int OSTREL_GetDevOperation_Json(int loginId, const char* name, int command, int channel,
                                           const char* input, char* buffer, int size, int* returned,
                                           int timeoutMs);
OSTREL_API int OSTREL_SetDevOperation_Json(int loginId, const char* name, int command, int channel,
                                           const char* input, int timeoutMs);
OSTREL_API int OSTREL_GetChannelAbility_Json(int loginId, const char* name, int channel,
                                             char* buffer, int size, int* returned, int timeoutMs);
/* 1 when the ability at "Group/Sub/Name" is on, 0 when off or unknown, below 0 on failure. */
OSTREL_API int OSTREL_GetAbilityByPath(int loginId, const char* path, int timeoutMs);

/* File transfer to the device, announced first with the "OPFile" operation. A handle above 0
   when started; the callback reports the result once. */
OSTREL_API int OSTREL_SendFileDataToDevice(int loginId, const char* path,
                                           OSTREL_TransferCallback callback, void* user);
OSTREL_API int OSTREL_FileTransferControl(int transferHandle, int action);

/* Two-way talk with the device itself or with one channel (-1: any that can). Data sent is
   audio blocks; device audio arrives through the callback. */
OSTREL_API int OSTREL_StartVoiceCom_MR(int loginId, OSTREL_TalkCallback callback, void* user);
OSTREL_API int OSTREL_StartVoiceCom_NVR_IPC(int loginId, int channel, OSTREL_TalkCallback callback,
                                            void* user);
OSTREL_API int OSTREL_SendVoiceComData(int talkHandle, const char* data, int length); /* 1/0 */
OSTREL_API int OSTREL_StopVoiceCom(int talkHandle);

/* Every function above, for loaders. */
#define OSTREL_FUNCTIONS(X)                                                                        \
    X(OSTREL_UserData)                                                                             \
    X(OSTREL_Init)                                                                                 \
    X(OSTREL_Cleanup)                                                                              \
    X(OSTREL_InitAppInfo)                                                                          \
    X(OSTREL_GetLastError)                                                                         \
    X(OSTREL_Login)                                                                                \
    X(OSTREL_LoginEx_V2)                                                                           \
    X(OSTREL_PreLogout)                                                                            \
    X(OSTREL_Logout)                                                                               \
    X(OSTREL_SetMessageCallback)                                                                   \
    X(OSTREL_SetupAlarmChan)                                                                       \
    X(OSTREL_RealPlay)                                                                             \
    X(OSTREL_SetRealDataCallBack)                                                                  \
    X(OSTREL_DelRealDataCallBack)                                                                  \
    X(OSTREL_SetRealDataCallBack_V2)                                                               \
    X(OSTREL_DelRealDataCallBack_V2)                                                               \
    X(OSTREL_MakeKeyFrame)                                                                         \
    X(OSTREL_StopRealPlay)                                                                         \
    X(OSTREL_PlayBackByName)                                                                       \
    X(OSTREL_PlayBackByTimeEx)                                                                     \
    X(OSTREL_PlayBackControl)                                                                      \
    X(OSTREL_StopPlayBack)                                                                         \
    X(OSTREL_GetFileByName)                                                                        \
    X(OSTREL_StopGetFile)                                                                          \
    X(OSTREL_StartUpgrade)                                                                         \
    X(OSTREL_StartUpgradeOnline)                                                                   \
    X(OSTREL_GetUpgradeState)                                                                      \
    X(OSTREL_CloseUpgrade)                                                                         \
    X(OSTREL_GetDevConfig)                                                                         \
    X(OSTREL_SetDevConfig)                                                                         \
    X(OSTREL_GetDevConfig_Json)                                                                    \
    X(OSTREL_GetDevOperation_Json)                                                                 \
    X(OSTREL_SetDevOperation_Json)                                                                 \
    X(OSTREL_GetChannelAbility_Json)                                                               \
    X(OSTREL_GetAbilityByPath)                                                                     \
    X(OSTREL_SendFileDataToDevice)                                                                 \
    X(OSTREL_FileTransferControl)                                                                  \
    X(OSTREL_StartVoiceCom_MR)                                                                     \
    X(OSTREL_StartVoiceCom_NVR_IPC)                                                                \
    X(OSTREL_SendVoiceComData)                                                                     \
    X(OSTREL_StopVoiceCom)

#ifdef __cplusplus
}

static_assert(sizeof(OSTREL_DEVICE_INFO) == 832, "the device information block is 832 bytes");
static_assert(sizeof(OSTREL_ALARM_INFO) == 172, "the alarm record is 172 bytes");
#endif
