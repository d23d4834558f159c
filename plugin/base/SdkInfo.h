#pragma once

// The device library's application account and user data, as the page hands them over in the
// device-library settings. Texts are NUL-terminated and hold at most 63 characters.
constexpr int kSdkTextSize = 64;

struct APP_ACCOUNT_INFO {
    char Uuid[kSdkTextSize];
    char AppKey[kSdkTextSize];
    char AppSecret[kSdkTextSize];
    int MoveCard;
};

struct USER_DATA_INFO {
    int nFlag; // 1: hand the data to the library
    int nType;
    char szData[kSdkTextSize];
    int nLen; // bytes of szData the library reads, 0 to 63
};

// What the settings ask of the device connection, kept until it initialises the library.
struct SdkSettings {
    bool bApplied = false; // the settings carried an account or user data to use
    bool bUseAccount = false;
    APP_ACCOUNT_INFO account{};
    USER_DATA_INFO userData{};
};
