#pragma once

#include <cstring>

// Encryption record of one browser session. Once `encrypted` is set every text message of
// the session travels as Base64 of AES-128-CBC cipher text, both ways.
struct CUserLoginInfo {
    int socket = -1;
    unsigned char iv[16] = {};
    char key[32] = {}; // at most 31 characters, zero-filled
    bool isUpgrade = false;
    bool encrypted = false;

    // Keeps the first 31 characters of `text`.
    void setKey(const char* text, size_t length)
    {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, text, length < sizeof key - 1 ? length : sizeof key - 1);
    }
};
