#pragma once

#include <QByteArray>

// Session encryption: zero padding to 16 bytes, AES-128-CBC with the given vector and the
// first 16 bytes of the key text (zero-filled), then Base64. Results: 100 success, 1016
// failure. Buffers follow the message, so any message up to the largest local-link frame
// fits; longer input is refused.
constexpr int kCipherOk = 100;
constexpr int kCipherFailed = 1016;

// Plain text is taken up to its first zero byte.
int aesEncrypt(const QByteArray& plain, QByteArray& out, const unsigned char iv[16],
               const char* key);
// Not Base64: the input is copied to `out` and 1016 returned. A cipher failure leaves `out`
// untouched. The plain text ends at its first zero byte, which drops the padding.
int aesDecrypt(const QByteArray& base64, QByteArray& out, const unsigned char iv[16],
               const char* key);
// 16 characters from '!' to '~' from the system's cryptographic random source, then a zero.
void makeRandomKey(char out[33]);
