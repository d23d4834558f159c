/*
 * Checks Pictor's decoding on port 7 against pictures that ffmpeg decodes. initTestCase encodes
 * one 50-picture 176x144 clip per codec and keeps its raw stream, access units, reference pictures
 * and device block stream in m_clips, which every slot reads through clip(). The slots feed those
 * blocks as a live stream, whole or in chunks, and play them as files in several containers. They
 * also damage single blocks and check which files are refused. A captured picture counts as a
 * match only when psnrOf gives exactly 1000.0, and cleanup closes both the stream and the file on
 * the shared port so each slot starts closed.
 */
#include <QtTest>

#include "MediaFixture.h"
#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/pictor/Pictor.h"

using namespace MediaFixture;

// Registers Codec with Qt's meta-type system so QTest::addColumn<Codec> and QFETCH can carry it in
// data rows.
Q_DECLARE_METATYPE(MediaFixture::Codec)

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPictures = 50;
constexpr int kRate = 25;
// With kPictures 50 and a group of 25, key pictures fall at 0 and 25, which the expected counts in
// the corrupt-block rows rely on.
constexpr int kGop = 25;
// Start time written into the block stream; the port's frame times are expected as this value plus
// whole seconds.
constexpr uint32_t kStartTime = 1765000000u;
constexpr int kPort = 7;
// Source buffer size passed to PICTOR_OpenStream.
constexpr int kBuffer = 4096000;

// One codec's material, all from the same encode, so index i of units and reference refer to the
// same picture.
struct Clip {
    QString raw;
    // One access unit per picture; initTestCase checks there are kPictures of them.
    std::vector<AccessUnit> units;
    // Pictures decoded from raw at 176x144, indexed by picture number; captures are compared
    // against these.
    std::vector<QByteArray> reference;
    // All pictures as device blocks in one byte stream; splitBlocks cuts it back into one block
    // per picture.
    std::vector<uint8_t> blocks;
};

int decodedPictures(int port)
{
    return PICTOR_GetBufferValue(port, PICTOR_BUF_DECODED_PICTURES);
}

QByteArray captureI420(int port)
{
    // Sized for one I420 picture: 176*144 luma bytes plus two quarter-size chroma planes, 38016
    // bytes in all.
    QByteArray picture(kWidth * kHeight * 3 / 2, '\0');
    int width = 0;
    int height = 0;
    // A failed capture, or one at another size, gives an empty array, which psnrOf turns into 0 so
    // the comparison with 1000.0 fails.
    if (!PICTOR_CapturePicture(port, reinterpret_cast<unsigned char*>(picture.data()),
                               picture.size(), &width, &height, PICTOR_CAPTURE_I420) ||
        width != kWidth || height != kHeight)
        return QByteArray();
    return picture;
}

double psnrOf(const QByteArray& a, const QByteArray& b)
{
    // Different sizes or empty input give 0 without calling psnr, so a failed capture can never
    // compare as equal.
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    return psnr(reinterpret_cast<const uint8_t*>(a.constData()),
                reinterpret_cast<const uint8_t*>(b.constData()), size_t(a.size()));
}

bool writeFile(const QString& path, const std::vector<uint8_t>& data)
{
    QFile file(path);
    // True only when the file opens and every byte is written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size())) ==
               qint64(data.size());
}

} // namespace

class TestPictorDecode : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    Clip m_clips[2];

    // H.264 uses slot 0 and any other codec slot 1, the same mapping that initTestCase fills.
    const Clip& clip(Codec codec) const { return m_clips[codec == Codec::H264 ? 0 : 1]; }

    // Plays a file to its end at top speed; the number of pictures and the last one shown.
    void playFileToEnd(const QString& path, const Clip& source)
    {
        QVERIFY(PICTOR_OpenFile(kPort, QFile::encodeName(path).constData()));
        // Incremented by countFileEnd through the pointer; exactly one end is expected.
        QAtomicInt ends;
        QVERIFY(PICTOR_SetFileEndCallBack(kPort, countFileEnd, &ends));
        QVERIFY(PICTOR_Play(kPort, 0));
        // Four steps reach the top speed of 16 times (see playbackChunksDecodeEveryPicture), so 50
        // pictures end well inside the 15 s wait.
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kPort));
        QVERIFY(QTest::qWaitFor([&] { return ends.loadAcquire() == 1; }, 15000));
        // Every picture must be decoded even at top speed, none skipped.
        QCOMPARE(decodedPictures(kPort), kPictures);
        QCOMPARE(psnrOf(captureI420(kPort), source.reference.back()), 1000.0);
        // A play position of 1.0 is the end of the file.
        QCOMPARE(PICTOR_GetPlayPos(kPort), 1.0f);
        QVERIFY(PICTOR_CloseFile(kPort));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (Codec codec : {Codec::H264, Codec::H265}) {
            // Same index mapping as clip(), but writable.
            Clip& made = m_clips[codec == Codec::H264 ? 0 : 1];
            made.raw = m_dir.filePath(codec == Codec::H264 ? "clip.h264" : "clip.h265");
            // Encodes kPictures pictures from the test source with a key picture every kGop
            // pictures.
            QVERIFY(encodeRaw(made.raw, QStringLiteral("testsrc=size=176x144:rate=25"), kPictures,
                              codec, kGop));
            made.units = accessUnits(made.raw);
            QCOMPARE(int(made.units.size()), kPictures);
            made.reference = referencePictures(made.raw, kWidth, kHeight);
            QCOMPARE(int(made.reference.size()), kPictures);
            // The block stream is stamped with rate kRate and time kStartTime.
            made.blocks = blockStream(made.units, codec, kRate, kWidth, kHeight, kStartTime);
        }
    }

    void cleanup()
    {
        // Only one of the two can be open after a slot, so both are closed and their results
        // ignored.
        PICTOR_CloseStream(kPort);
        PICTOR_CloseFile(kPort);
    }

    void liveBlocksDecodeLikeFfmpeg_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::newRow("H.264") << Codec::H264;
        QTest::newRow("H.265") << Codec::H265;
    }

    void liveBlocksDecodeLikeFfmpeg()
    {
        QFETCH(Codec, codec);
        const Clip& source = clip(codec);
        // A single zero byte is passed as the stream header.
        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, kBuffer));
        // Window handle 0: the port decodes without drawing, and pictures can still be captured.
        QVERIFY(PICTOR_Play(kPort, 0));
        const auto blocks = splitBlocks(source.blocks);
        QCOMPARE(int(blocks.size()), kPictures);
        for (int i = 0; i < kPictures; ++i) {
            // Feeding one block and then waiting for exactly i+1 decoded pictures checks that each
            // picture comes out as soon as its own block arrives, not when the next block arrives.
            QVERIFY(
                PICTOR_InputData(kPort, blocks[size_t(i)].data(), int(blocks[size_t(i)].size())));
            QVERIFY(QTest::qWaitFor([&] { return decodedPictures(kPort) == i + 1; }, 5000));
            QCOMPARE(psnrOf(captureI420(kPort), source.reference[size_t(i)]), 1000.0);
            // i / kRate is integer division: pictures 0–24 expect kStartTime and 25–49 expect
            // kStartTime + 1.
            QCOMPARE(PICTOR_GetCurrentFrameTime(kPort), kStartTime + uint32_t(i / kRate));
        }
        int width = 0;
        int height = 0;
        QVERIFY(PICTOR_GetPictureSize(kPort, &width, &height));
        QCOMPARE(QSize(width, height), QSize(kWidth, kHeight));
    }

    void playbackChunksDecodeEveryPicture_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<int>("chunk");
        QTest::newRow("H.264 in 1000-byte chunks") << Codec::H264 << 1000;
        QTest::newRow("H.265 in 7-byte chunks") << Codec::H265 << 7;
    }

    void playbackChunksDecodeEveryPicture()
    {
        QFETCH(Codec, codec);
        QFETCH(int, chunk);
        const Clip& source = clip(codec);
        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, kBuffer));
        // File mode must be set before Play; controlsThatDoNotFitTheSourceAreRefused shows it
        // refused afterwards.
        QVERIFY(PICTOR_SetStreamOpenMode(kPort, PICTOR_STREAM_FILE));
        QVERIFY(PICTOR_Play(kPort, 0));
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kPort));
        QVERIFY(!PICTOR_Fast(kPort)); // 16 times is the top speed
        // Chunks ignore block boundaries; 7-byte chunks even split block headers across calls, so
        // the port must rebuild blocks from partial input.
        for (size_t offset = 0; offset < source.blocks.size(); offset += size_t(chunk)) {
            // The last chunk takes only what is left: a 2500-byte stream in 1000-byte chunks goes
            // as 1000, 1000, then 500.
            const int length = int(std::min(size_t(chunk), source.blocks.size() - offset));
            QVERIFY(PICTOR_InputData(kPort, source.blocks.data() + offset, length));
        }
        QVERIFY(QTest::qWaitFor([&] { return decodedPictures(kPort) == kPictures; }, 10000));
        // Polled rather than compared once, since the captured picture need not be the last one at
        // the moment the count reaches kPictures.
        QVERIFY(QTest::qWaitFor(
            [&] { return psnrOf(captureI420(kPort), source.reference.back()) == 1000.0; }, 5000));
    }

    void filesDecodeLikeFfmpeg_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QString>("kind");
        // The kind h265x is the device-block file and is used for both codecs.
        QTest::newRow("H.264 device blocks") << Codec::H264 << "h265x";
        QTest::newRow("H.265 device blocks") << Codec::H265 << "h265x";
        QTest::newRow("raw H.264") << Codec::H264 << "raw";
        QTest::newRow("raw H.265") << Codec::H265 << "raw";
        QTest::newRow("H.264 in AVI") << Codec::H264 << "avi";
        QTest::newRow("H.265 in MP4") << Codec::H265 << "mp4";
    }

    void filesDecodeLikeFfmpeg()
    {
        QFETCH(Codec, codec);
        QFETCH(QString, kind);
        const Clip& source = clip(codec);
        QString path = source.raw;
        if (kind == "h265x") {
            // The codec number in the name keeps the two codecs' block files apart in the shared
            // directory.
            path = m_dir.filePath(QStringLiteral("blocks_%1.h265x").arg(int(codec)));
            QVERIFY(writeFile(path, source.blocks));
        } else if (kind != "raw") {
            path = m_dir.filePath(QStringLiteral("clip_%1.%2").arg(int(codec)).arg(kind));
            // Other kinds remux the raw stream with ffmpeg stream copy, so the container changes
            // while the coded pictures stay the same.
            QVERIFY(runFfmpeg({"-i", source.raw, "-c", "copy", path}));
        }
        playFileToEnd(path, source);
    }

    void corruptBlocksAreDroppedAndDecodingResumes_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("decoded");
        // Data before picture 10 is damaged: the port waits for the next key picture (25).
        QTest::newRow("length far past the buffer") << "huge length" << kPictures - 15;
        QTest::newRow("length a little too long") << "long length" << kPictures - 15;
        QTest::newRow("length too short") << "short length" << kPictures - 15;
        QTest::newRow("payload not Annex B") << "payload" << kPictures - 15;
        // Garbage after picture 9 leaves it unconfirmed: it is dropped as well.
        QTest::newRow("garbage between blocks") << "garbage" << kPictures - 16;
        // The first key picture is damaged: nothing can be shown before the second.
        QTest::newRow("key picture of size 0") << "size" << kPictures - 25;
        // Only pictures 25–49 decode, 25 in all.
        QTest::newRow("key picture of unknown codec") << "codec" << kPictures - 25;
    }

    void corruptBlocksAreDroppedAndDecodingResumes()
    {
        QFETCH(QString, damage);
        QFETCH(int, decoded);
        const Clip& source = clip(Codec::H264);
        auto blocks = splitBlocks(source.blocks);
        // Block 0 holds the first key picture, and block 10 lies inside the first group, 15
        // pictures before the next key picture.
        std::vector<uint8_t>& key = blocks[0];
        std::vector<uint8_t>& other = blocks[10];
        if (damage == "huge length")
            other[6] = 0xFF; // bytes 4 to 6 hold the payload length
        else if (damage == "long length")
            other[5] = uint8_t(other[5] + 1);
        else if (damage == "short length")
            other[4] = uint8_t(other[4] - 1);
        else if (damage == "payload")
            other[8 + 2] = 7; // the payload's start code
        else if (damage == "garbage")
            other.insert(other.begin(), {0x00, 0x00, 0x01, 0x42, 0xFF, 0x00, 0x00});
        else if (damage == "size")
            std::fill(key.begin() + 6, key.begin() + 9, 0);
        else if (damage == "codec")
            key[4] = 0x07;

        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, kBuffer));
        QVERIFY(PICTOR_Play(kPort, 0));
        for (const auto& block : blocks)
            PICTOR_InputData(kPort, block.data(), int(block.size()));
        QVERIFY(QTest::qWaitFor([&] { return decodedPictures(kPort) == decoded; }, 10000));
        QVERIFY(QTest::qWaitFor(
            [&] { return psnrOf(captureI420(kPort), source.reference.back()) == 1000.0; }, 5000));
        // Once decoding resumes, nothing may stay in the source buffer, so damaged bytes must not
        // be left stuck there.
        QCOMPARE(PICTOR_GetSourceBufferRemain(kPort), 0);
        // Checked again after the last picture is shown, so no extra picture decodes late.
        QCOMPARE(decodedPictures(kPort), decoded);
    }

    // A playlist could make the demuxer open other files or addresses; only the containers
    // the plug-in plays are opened, and only as local files.
    void playlistsAndOtherContainersAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // %1: the MPEG-TS clip, %2 the MP4 clip
        QTest::newRow("HLS playlist")
            << "list.m3u8"
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n%1\n#EXT-X-ENDLIST\n");
        QTest::newRow("concat playlist")
            << "list.ffconcat" << QByteArray("ffconcat version 1.0\nfile '%2'\n");
        QTest::newRow("MPEG-TS") << "clip.ts" << QByteArray();
    }

    void playlistsAndOtherContainersAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString ts = m_dir.filePath("clip.ts");
        const QString mp4 = m_dir.filePath("playlisted.mp4");
        // The TS and MP4 clips are made by the first row and reused by later rows through the
        // shared m_dir.
        if (!QFile::exists(ts)) {
            QVERIFY(runFfmpeg({"-i", clip(Codec::H264).raw, "-c", "copy", ts}));
            QVERIFY(runFfmpeg({"-i", clip(Codec::H264).raw, "-c", "copy", mp4}));
        }
        const QString path = m_dir.filePath(name);
        // The MPEG-TS row has no content, so nothing is written and the clip.ts made above is
        // opened itself.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // %2 gets only a file name, so the concat list names the MP4 by a path relative to the
            // list's own folder.
            file.write(content.replace("%1", QFile::encodeName(ts))
                           .replace("%2", QFile::encodeName(QFileInfo(mp4).fileName())));
        }
        QVERIFY(!PICTOR_OpenFile(kPort, QFile::encodeName(path).constData()));
        // Each row must be refused as a format error, not a file error.
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_FORMAT));
    }

    void filesWithoutPicturesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // A 19-byte line repeated 100 times, 1900 bytes of text.
        QTest::newRow("text") << QByteArray("not a video at all\n").repeated(100);
        QTest::newRow("blocks without a key picture")
            << QByteArray::fromHex("000001FD0400000000000001AA");
    }

    void filesWithoutPicturesAreRefused()
    {
        QFETCH(QByteArray, content);
        // Every row uses the same name; WriteOnly truncates what the previous row wrote.
        const QString path = m_dir.filePath("refused.h265x");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(!PICTOR_OpenFile(kPort, QFile::encodeName(path).constData()));
        QVERIFY(PICTOR_GetLastError() == PICTOR_ERR_FORMAT);
        // A path that does not exist is reported as a file error, unlike the content rejected
        // above.
        QVERIFY(!PICTOR_OpenFile(kPort, "/nonexistent/clip.h264"));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_FILE));
    }
};

QTEST_MAIN(TestPictorDecode)
#include "tst_pictor_decode.moc"
