/*
 * Encrypts a message by cutting it at its first zero, zero-padding it to whole 16-byte blocks,
 * running AES-128-CBC and Base64-encoding the result; decryption runs the same steps backwards.
 * Both check the input size before sizing any buffer, so every buffer follows the message and
 * stays within one local-link frame.
 */
#include "SessionCipher.h"

#include <cstring>

#include <QRandomGenerator>

#include <mbedtls/aes.h>
#include <mbedtls/base64.h>

#include "common/PipeFrame.h"

namespace {

constexpr int kBlock = 16;
// The largest plain text is one local-link frame; its Base64 text is the largest input.
constexpr size_t kMaxPlain = kPipeFrameMaxPayload;
// Four characters per three bytes of the largest padded text, with the +4 covering the rounding
// down of the division.
constexpr size_t kMaxBase64 = (kMaxPlain + kBlock) / 3 * 4 + 4;

// AES-128-CBC over whole blocks; the key is the first 16 bytes of the key text, zero-filled.
bool runCbc(int mode, const char* key, const unsigned char iv[kBlock], const QByteArray& input,
            QByteArray& output)
{
    unsigned char aesKey[kBlock] = {};
    std::memcpy(aesKey, key, strnlen(key, kBlock));
    unsigned char vector[kBlock];
    // mbedtls updates the vector in place during CBC, so working on a copy leaves the caller's iv
    // unchanged for the next call.
    std::memcpy(vector, iv, kBlock);

    output.resize(input.size());
    mbedtls_aes_context context;
    mbedtls_aes_init(&context);
    int rc = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&context, aesKey, 128)
                                         : mbedtls_aes_setkey_dec(&context, aesKey, 128);
    // Empty input skips the cipher and yields empty output, so only the key setup decides the
    // result.
    if (rc == 0 && !input.isEmpty())
        rc = mbedtls_aes_crypt_cbc(&context, mode, size_t(input.size()), vector,
                                   reinterpret_cast<const unsigned char*>(input.constData()),
                                   reinterpret_cast<unsigned char*>(output.data()));
    mbedtls_aes_free(&context);
    return rc == 0;
}

QByteArray upToFirstZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

} // namespace

int aesEncrypt(const QByteArray& plain, QByteArray& out, const unsigned char iv[16],
               const char* key)
{
    QByteArray padded = upToFirstZero(plain);
    if (size_t(padded.size()) > kMaxPlain)
        return kCipherFailed;
    if (padded.size() % kBlock != 0)
        padded.append(QByteArray(kBlock - padded.size() % kBlock, '\0'));

    QByteArray cipher;
    if (!runCbc(MBEDTLS_AES_ENCRYPT, key, iv, padded, cipher))
        return kCipherFailed;

    size_t written = 0;
    // For 32 cipher bytes: (32 + 2) / 3 * 4 = 44 characters, plus one for the zero the encoder
    // writes after them.
    QByteArray base64(int((size_t(cipher.size()) + 2) / 3 * 4 + 1), Qt::Uninitialized);
    if (mbedtls_base64_encode(
            reinterpret_cast<unsigned char*>(base64.data()), size_t(base64.size()), &written,
            reinterpret_cast<const unsigned char*>(cipher.constData()), size_t(cipher.size())) != 0)
        return kCipherFailed;
    base64.truncate(int(written));
    out = base64;
    return kCipherOk;
}

int aesDecrypt(const QByteArray& base64, QByteArray& out, const unsigned char iv[16],
               const char* key)
{
    if (size_t(base64.size()) > kMaxBase64)
        return kCipherFailed;
    const auto* input = reinterpret_cast<const unsigned char*>(base64.constData());
    size_t decodedSize = 0;
    // 44 characters give 44 / 4 * 3 + 3 = 36 bytes of room for at most 33 decoded bytes.
    QByteArray cipher(base64.size() / 4 * 3 + 3, Qt::Uninitialized);
    if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(cipher.data()),
                              size_t(cipher.size()), &decodedSize, input,
                              size_t(base64.size())) != 0) {
        out = base64;
        return kCipherFailed;
    }
    cipher.truncate(int(decodedSize));
    // Only a failed decode copies the input to out; this failure and the later ones leave out as
    // it was.
    if (cipher.size() % kBlock != 0)
        return kCipherFailed;

    QByteArray plain;
    if (!runCbc(MBEDTLS_AES_DECRYPT, key, iv, cipher, plain))
        return kCipherFailed;
    out = upToFirstZero(plain);
    return kCipherOk;
}

void makeRandomKey(char out[33])
{
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 16; ++i)
        out[i] = char('!' + random->bounded(94));
    out[16] = '\0';
}
