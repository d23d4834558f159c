/*
 * Checks the device media block format through its free functions. The append functions write
 * key-frame, other-frame and audio blocks into a byte vector. parseHeader reads a header back into
 * a BlockInfo, and findNextBlock scans for where a block may start. The round trip walks the
 * stream by adding each blockSize() to the offset, so one wrong size breaks every later parse.
 */
#include <QtTest>

#include "platform/mediaformat/DeviceMediaBlock.h"

using namespace DeviceMedia;

class TestDeviceMediaBlock : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip()
    {
        // The payload contains start-code byte patterns of its own, yet the next block is still
        // found at key.blockSize(), so block bounds come from the header and not from scanning the
        // payload.
        const std::vector<uint8_t> nal{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68};
        std::vector<uint8_t> stream;
        QVERIFY(appendKeyFrame(stream, CODEC_H265, 25, 3840, 2160, 1765000000u, nal.data(),
                               nal.size()));
        QVERIFY(appendOtherFrame(stream, nal.data(), 3));
        const uint8_t audio[4] = {0xd5, 0x55, 0x00, 0x01};
        QVERIFY(appendAudio(stream, AUDIO_G711A, 8, audio, sizeof audio));

        BlockInfo key, other, sound;
        QCOMPARE(parseHeader(stream.data(), stream.size(), key), ParseResult::Ok);
        QCOMPARE(key.kind, BlockKind::KeyFrame);
        QCOMPARE(int(key.codec), int(CODEC_H265));
        QCOMPARE(int(key.frameRate), 25);
        QCOMPARE(int(key.width), 3840);
        QCOMPARE(int(key.height), 2160);
        QCOMPARE(key.time, 1765000000u);
        QCOMPARE(key.payloadSize, nal.size());
        // The key frame's payload starts 16 bytes in, right after its header, and is carried
        // unchanged.
        QCOMPARE(std::vector<uint8_t>(stream.begin() + 16, stream.begin() + 16 + nal.size()), nal);

        const size_t second = key.blockSize();
        QCOMPARE(parseHeader(stream.data() + second, stream.size() - second, other),
                 ParseResult::Ok);
        QCOMPARE(other.kind, BlockKind::OtherFrame);
        QCOMPARE(other.payloadSize, size_t(3));

        const size_t third = second + other.blockSize();
        QCOMPARE(parseHeader(stream.data() + third, stream.size() - third, sound), ParseResult::Ok);
        QCOMPARE(sound.kind, BlockKind::Audio);
        QCOMPARE(int(sound.sampleRateK), 8);
        // The three block sizes must add up to the whole stream, so no byte was written outside a
        // block.
        QCOMPARE(third + sound.blockSize(), stream.size());
    }

    void cutAndForeignHeaders()
    {
        std::vector<uint8_t> stream;
        const uint8_t payload[2] = {1, 2};
        appendKeyFrame(stream, CODEC_H264, 30, 352, 288, 0, payload, 2);
        BlockInfo info;
        // Every prefix shorter than a full key header, from 0 up to kKeyHeaderSize - 1 bytes, asks
        // for more bytes instead of failing.
        for (size_t size = 0; size < kKeyHeaderSize; ++size)
            QCOMPARE(parseHeader(stream.data(), size, info), ParseResult::NeedMore);
        const uint8_t foreign[8] = {0, 0, 1, 0x65, 0, 0, 0, 0};
        // Bytes that begin like a start code but are not a header of this format are Invalid
        // rather than NeedMore, even with only 8 bytes given.
        QCOMPARE(parseHeader(foreign, sizeof foreign, info), ParseResult::Invalid);
        const uint8_t junk[8] = {7, 0, 1, 0xFC, 0, 0, 0, 0};
        QCOMPARE(parseHeader(junk, sizeof junk, info), ParseResult::Invalid);
    }

    void fieldsThatDoNotFitAreRefused()
    {
        std::vector<uint8_t> stream;
        const uint8_t payload[1] = {0};
        // A width of 4096 and codec 0x12 are both refused, and the empty stream afterwards shows
        // that a refused block leaves no bytes behind.
        QVERIFY(!appendKeyFrame(stream, CODEC_H264, 25, 4096, 100, 0, payload, 1));
        QVERIFY(!appendKeyFrame(stream, 0x12, 25, 100, 100, 0, payload, 1));
        QVERIFY(stream.empty());
    }

    void resynchronises()
    {
        // Eight bytes of junk, including a start code, come before the one real block, so the
        // scanner must skip them and stop at offset 8.
        std::vector<uint8_t> stream{9, 9, 0, 0, 1, 0x41, 0, 0};
        const uint8_t payload[1] = {5};
        appendOtherFrame(stream, payload, 1);
        QCOMPARE(findNextBlock(stream.data(), stream.size(), 0), size_t(8));
        // With the stream cut to 10 bytes, only two bytes of the real block remain, and the
        // scanner returns the size itself, meaning no block start was found.
        QCOMPARE(findNextBlock(stream.data(), 10, 0), size_t(10));
    }
};

QTEST_GUILESS_MAIN(TestDeviceMediaBlock)
#include "tst_devicemediablock.moc"
