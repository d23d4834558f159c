/*
 * Checks the session cipher against the openssl command-line tool, used as an independent
 * AES-128-CBC implementation, and then checks its edge rules. Each matchesOpenssl row sets a key
 * on a CUserLoginInfo record and encrypts with the record's iv and key. It compares the base64
 * text with openssl's output for the same key and decrypts the result back. The other slots call
 * aesEncrypt and aesDecrypt directly with kZeroIv and cover truncation, refused input and
 * makeRandomKey.
 */
#include <QProcess>
#include <QSet>
#include <QtTest>

#include "host/core/CUserLoginInfo.h"
#include "host/core/SessionCipher.h"

namespace {

const unsigned char kZeroIv[16] = {};

// openssl as the independent implementation: AES-128-CBC, zero vector, no padding of its own.
QByteArray opensslEncrypt(const QByteArray& plain, const QByteArray& key16)
{
    // openssl runs with -nopad, so the plain text is zero-filled to a whole block here, as the
    // cipher must do for the outputs to match; for example, 17 bytes become 32.
    QByteArray padded = plain;
    if (padded.size() % 16)
        padded.append(QByteArray(16 - padded.size() % 16, '\0'));
    QProcess openssl;
    openssl.start("openssl", {"enc", "-aes-128-cbc", "-nopad", "-K",
                              QString::fromLatin1(key16.toHex()), "-iv", QString(32, '0')});
    openssl.write(padded);
    openssl.closeWriteChannel();
    openssl.waitForFinished(30000);
    return openssl.readAllStandardOutput().toBase64();
}

} // namespace

class TestSessionCipher : public QObject
{
    Q_OBJECT

private slots:
    void matchesOpenssl_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("key");
        // The expected length is base64 of the block-padded cipher: 16 bytes give 24 characters
        // and 32 bytes give 44. 70000 bytes are 4375 whole blocks, which encode as 23334 groups,
        // or 93336 characters.
        QTest::addColumn<int>("base64Length");
        QTest::newRow("empty") << QByteArray() << QByteArray("0123456789abcdef") << 0;
        QTest::newRow("16 characters")
            << QByteArray(16, 'a') << QByteArray("0123456789abcdef") << 24;
        QTest::newRow("17 characters")
            << QByteArray(17, 'a') << QByteArray("0123456789abcdef") << 44;
        QTest::newRow("short key zero-filled")
            << QByteArray("{\"Msg\":4}") << QByteArray("abc") << 24;
        QTest::newRow("long key uses 16 bytes")
            << QByteArray("hello") << QByteArray("0123456789abcdefXYZ") << 24;
        QTest::newRow("over 64 KiB")
            << QByteArray(70000, 'q') << QByteArray("K!~K!~K!~K!~K!~K") << 93336;
        QTest::newRow("utf-8") << QString::fromUtf8("{\"t\":\"视频 Grüße\"}").toUtf8()
                               << QByteArray("0123456789abcdef") << 44;
    }

    void matchesOpenssl()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, key);
        QFETCH(int, base64Length);
        CUserLoginInfo record;
        record.setKey(key.constData(), size_t(key.size()));

        QByteArray cipher;
        QCOMPARE(aesEncrypt(plain, cipher, record.iv, record.key), kCipherOk);
        QCOMPARE(cipher.size(), base64Length);
        QByteArray key16 = key.left(16);
        key16.append(QByteArray(16 - key16.size(), '\0'));
        QCOMPARE(cipher, opensslEncrypt(plain, key16));

        QByteArray back;
        QCOMPARE(aesDecrypt(cipher, back, record.iv, record.key), kCipherOk);
        QCOMPARE(back, plain);
    }

    void plainTextEndsAtFirstZero()
    {
        QByteArray cipher, back;
        // Because padding is zero bytes, decryption ends the text at the first zero, so an
        // embedded zero cuts the result to "abc".
        QCOMPARE(aesEncrypt(QByteArray("abc\0def", 7), cipher, kZeroIv, "k"), kCipherOk);
        QCOMPARE(aesDecrypt(cipher, back, kZeroIv, "k"), kCipherOk);
        QCOMPARE(back, QByteArray("abc"));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("not base64")
            << QByteArray("{\"MainType\":4}") << QByteArray("{\"MainType\":4}");
        QTest::newRow("not whole blocks") << QByteArray("YWJj") << QByteArray("untouched");
    }

    void badInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, out);
        // A known starting value shows what a failed decrypt does to the output. Text that is not
        // base64 is copied through, while base64 of 3 bytes, which is no whole block, leaves the
        // output untouched.
        QByteArray result = "untouched";
        QCOMPARE(aesDecrypt(input, result, kZeroIv, "0123456789abcdef"), kCipherFailed);
        QCOMPARE(result, out);
    }

    void largestFrameFitsAndLongerIsRefused()
    {
        // 16 MiB is the largest accepted plain text; one byte more is refused and the output is
        // kept.
        const QByteArray big(16 * 1024 * 1024, 'b');
        QByteArray cipher, back;
        QCOMPARE(aesEncrypt(big, cipher, kZeroIv, "key"), kCipherOk);
        QCOMPARE(aesDecrypt(cipher, back, kZeroIv, "key"), kCipherOk);
        QCOMPARE(back.size(), big.size());

        QByteArray untouched = "keep";
        QCOMPARE(aesEncrypt(big + "x", untouched, kZeroIv, "key"), kCipherFailed);
        QCOMPARE(untouched, QByteArray("keep"));
        QCOMPARE(aesDecrypt(cipher + cipher, untouched, kZeroIv, "key"), kCipherFailed);
    }

    void randomKeysArePrintableAndDiffer()
    {
        QSet<QByteArray> seen;
        for (int i = 0; i < 200; ++i) {
            char key[33];
            // 0x7f lies outside '!'..'~', so any byte left unwritten fails the range check; a
            // strlen of 16 shows the terminator is written.
            std::memset(key, 0x7f, sizeof key);
            makeRandomKey(key);
            QCOMPARE(int(strlen(key)), 16);
            for (int c = 0; c < 16; ++c)
                QVERIFY(key[c] >= '!' && key[c] <= '~');
            seen.insert(QByteArray(key));
        }
        QCOMPARE(seen.size(), 200);
    }
};

QTEST_GUILESS_MAIN(TestSessionCipher)
#include "tst_sessioncipher.moc"
