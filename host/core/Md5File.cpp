/*
 * Digests the rest of a file with mbedtls MD5 in 4096-byte blocks, then repacks the 16 digest
 * bytes as four words, each read low byte first.
 */
#include "Md5File.h"

#include <mbedtls/md5.h>

std::array<uint32_t, 4> Md5File(FILE* file)
{
    mbedtls_md5_context context;
    mbedtls_md5_init(&context);
    mbedtls_md5_starts_ret(&context);

    unsigned char block[4096];
    size_t got = 0;
    // A null file digests as empty input.
    while (file && (got = fread(block, 1, sizeof block, file)) > 0)
        mbedtls_md5_update_ret(&context, block, got);

    unsigned char digest[16];
    mbedtls_md5_finish_ret(&context, digest);
    mbedtls_md5_free(&context);

    // The digest is the four state words, each stored low byte first.
    std::array<uint32_t, 4> words{};
    for (int w = 0; w < 4; ++w)
        for (int b = 3; b >= 0; --b)
            words[w] = (words[w] << 8) | digest[w * 4 + b];
    return words;
}
