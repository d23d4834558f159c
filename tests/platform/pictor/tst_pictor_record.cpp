/*
 * Tests capture, recording and conversion of a port fed with device blocks. initTestCase encodes a
 * 50-picture H.264 clip with a key picture every 25, decodes its reference pictures, and follows
 * each picture block with a G.711 A-law tone block, so m_blocks holds 100 alternating blocks. Live
 * tests open port 20 and push chosen block ranges through feed, which waits until their pictures
 * are decoded. Recorded and converted files are then played back to their end on port 150 or
 * decoded with referencePictures and compared picture for picture with the references. cleanup
 * closes both ports after each test.
 */
#include <QImage>
#include <QtTest>

#include "MediaFixture.h"
#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/pictor/Pictor.h"
#include "tests/support/FileSizeLimit.h"

using namespace MediaFixture;

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
// Two groups of 25 pictures: key pictures at 0 and 25.
constexpr int kPictures = 50;
constexpr int kGop = 25;
constexpr int kPort = 20;
// A separate port, so a recording can be played back while the live port is still open.
constexpr int kFilePort = 150;

int decoded(int port)
{
    return PICTOR_GetBufferValue(port, PICTOR_BUF_DECODED_PICTURES);
}

// Collects the (current, total) pairs handed to the conversion progress callback, which may arrive
// from another thread, so access goes through the mutex.
struct Progress {
    QMutex mutex;
    QVector<QPair<int, int>> reports;

    // The latest report, or (0, 0) before the first.
    QPair<int, int> last()
    {
        QMutexLocker lock(&mutex);
        return reports.isEmpty() ? qMakePair(0, 0) : reports.last();
    }
};

void reportProgress(int current, int total, void* user)
{
    auto* progress = static_cast<Progress*>(user);
    QMutexLocker lock(&progress->mutex);
    progress->reports.append(qMakePair(current, total));
}

} // namespace

class TestPictorRecord : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Reference pictures as I420 bytes, 176*144*3/2 = 38016 each, compared byte for byte with
    // captures.
    std::vector<QByteArray> m_reference;
    std::vector<std::vector<uint8_t>> m_blocks; // pictures with a tone block after each

    QString path(const QString& name) const { return m_dir.filePath(name); }

    void openLive()
    {
        const unsigned char header = 0;
        // 4,096,000-byte buffer, played with window handle 0.
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, 4096000));
        QVERIFY(PICTOR_Play(kPort, 0));
    }

    // Sends blocks [from, to) and waits until their pictures are decoded.
    void feed(size_t from, size_t to)
    {
        // Counting from the current total lets feed be called again after earlier feeds.
        const int before = decoded(kPort);
        int pictures = 0;
        for (size_t i = from; i < to; ++i) {
            QVERIFY(PICTOR_InputData(kPort, m_blocks[i].data(), int(m_blocks[i].size())));
            // Byte 3 holds the block kind; sound blocks add no picture, so feed(0, 20) waits for
            // 10 more decoded pictures.
            pictures += m_blocks[i][3] != uint8_t(DeviceMedia::BlockKind::Audio) ? 1 : 0;
        }
        QVERIFY(QTest::qWaitFor([&] { return decoded(kPort) == before + pictures; }, 5000));
    }

    // Plays a file to its end: the pictures decoded, and the last of them into `last` (sized).
    void playToEnd(const QString& file, int& pictures, QByteArray& last)
    {
        // Handed to the file-end callback; the wait ends once it reads 1.
        QAtomicInt ends;
        QVERIFY(PICTOR_OpenFile(kFilePort, QFile::encodeName(file).constData()));
        QVERIFY(PICTOR_SetFileEndCallBack(kFilePort, countFileEnd, &ends));
        QVERIFY(PICTOR_Play(kFilePort, 0));
        // Four Fast steps shorten playback of the file.
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kFilePort));
        QVERIFY(QTest::qWaitFor([&] { return ends.loadAcquire() == 1; }, 10000));
        pictures = decoded(kFilePort);
        int width = 0, height = 0;
        // The last picture shown, as I420, into a buffer the caller sizes to one picture.
        QVERIFY(PICTOR_CapturePicture(kFilePort, reinterpret_cast<unsigned char*>(last.data()),
                                      last.size(), &width, &height, PICTOR_CAPTURE_I420));
        QVERIFY(PICTOR_CloseFile(kFilePort));
    }

    // Plays a file to its end; the pictures decoded and whether the last equals `last`.
    void playFile(const QString& file, int pictures, const QByteArray& last)
    {
        int played = 0;
        // Sized like the expected picture so the capture fits exactly and can be compared with ==.
        QByteArray picture(last.size(), '\0');
        playToEnd(file, played, picture);
        QCOMPARE(played, pictures);
        QVERIFY(picture == last);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString raw = path("clip.h264");
        QVERIFY(encodeRaw(raw, QStringLiteral("testsrc=size=176x144:rate=25"), kPictures,
                          Codec::H264, kGop));
        m_reference = referencePictures(raw, kWidth, kHeight);
        const auto video =
            splitBlocks(blockStream(accessUnits(raw), Codec::H264, 25, kWidth, kHeight, 0));
        // The split gives one block per picture, so block i of video is picture i.
        QCOMPARE(int(video.size()), kPictures);
        // 0.02 s at 8000 Hz is 160 one-byte A-law samples per sound block.
        const QByteArray tone = g711Tone("alaw", 8000, 0.02);
        for (const auto& picture : video) {
            m_blocks.push_back(picture);
            std::vector<uint8_t> sound;
            DeviceMedia::appendAudio(sound, DeviceMedia::AUDIO_G711A, 8,
                                     reinterpret_cast<const uint8_t*>(tone.constData()),
                                     size_t(tone.size()));
            m_blocks.push_back(sound);
        }
    }

    void cleanup()
    {
        PICTOR_CloseStream(kPort);
        PICTOR_CloseFile(kFilePort);
    }

    void bmpCaptureIsACompleteFile()
    {
        openLive();
        // Ten picture blocks, so the shown picture is index 9, the frame ffmpeg's select=eq(n,9)
        // extracts below.
        feed(0, 2 * 10);
        QByteArray buffer(3000 * 3000 * 4 + 54, '\0');
        int width = 0, height = 0;
        QVERIFY(PICTOR_CapturePicture(kPort, reinterpret_cast<unsigned char*>(buffer.data()),
                                      buffer.size(), &width, &height, PICTOR_CAPTURE_BMP));
        QCOMPARE(QSize(width, height), QSize(kWidth, kHeight));
        // The BMP header keeps the file size little-endian at byte 2: 54 + 176*144*4 = 101430, so
        // pixels are 4 bytes.
        const qint64 fileSize = qFromLittleEndian<quint32>(buffer.constData() + 2);
        QCOMPARE(fileSize, qint64(54 + kWidth * kHeight * 4));
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(buffer.constData()),
                                              int(fileSize), "BMP");
        QCOMPARE(image.size(), QSize(kWidth, kHeight));

        // The same picture through ffmpeg's own conversion to RGB. Conversions differ in how
        // they spread the chroma over sharp colour edges, so the lightness is compared.
        const QString still = path("still.png");
        QVERIFY(runFfmpeg(
            {"-i", path("clip.h264"), "-vf", "select=eq(n\\,9)", "-frames:v", "1", still}));
        const QImage expected = QImage(still).convertToFormat(QImage::Format_Grayscale8);
        const QImage actual = image.convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(actual.size(), expected.size());
        // PSNR of the grey levels; 35 dB allows the chroma differences between the two
        // conversions.
        const double ratio =
            psnr(actual.constBits(), expected.constBits(), size_t(actual.sizeInBytes()));
        QVERIFY2(ratio > 35, qPrintable(QString::number(ratio)));
    }

    void captureChecksKindBufferAndPicture()
    {
        openLive();
        QByteArray buffer(kWidth * kHeight * 3 / 2, '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
        int width = 0, height = 0;
        // Capture fails with NO_PICTURE before anything is decoded. After picture 0, kind 2 is a
        // parameter error, and kind 0 reports the size even though 38016 bytes is too small for
        // it. Kind 1 needs exactly 38016 bytes: one fewer fails.
        QVERIFY(!PICTOR_CapturePicture(kPort, bytes, buffer.size(), &width, &height, 1));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NO_PICTURE));
        feed(0, 2);
        QVERIFY(!PICTOR_CapturePicture(kPort, bytes, buffer.size(), &width, &height, 2));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
        QVERIFY(!PICTOR_CapturePicture(kPort, bytes, buffer.size(), &width, &height, 0));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_BUFFER_SMALL));
        QCOMPARE(QSize(width, height), QSize(kWidth, kHeight));
        QVERIFY(!PICTOR_CapturePicture(kPort, bytes, buffer.size() - 1, &width, &height, 1));
        QVERIFY(PICTOR_CapturePicture(kPort, bytes, buffer.size(), &width, &height, 1));
        QVERIFY(buffer == m_reference[0]);
    }

    void recordingStartsAtTheNextKeyPicture_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("device blocks") << int(PICTOR_RECORD_BLOCKS) << "record.h265x";
        QTest::newRow("AVI") << int(PICTOR_RECORD_AVI) << "record.avi";
    }

    void recordingStartsAtTheNextKeyPicture()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        openLive();
        // Pictures 0 to 4 are shown before the start, so the recording waits for picture 25.
        feed(0, 2 * 5);
        QVERIFY(PICTOR_StartRecord(kPort, QFile::encodeName(path(name)).constData(), type));
        // A second start while recording is refused with ORDER and creates no file.
        QVERIFY(!PICTOR_StartRecord(kPort, QFile::encodeName(path("second")).constData(), type));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        QVERIFY(!QFile::exists(path("second")));
        feed(2 * 5, m_blocks.size());
        QVERIFY(PICTOR_StopRecord(kPort));
        // Stopping again fails because nothing is being recorded.
        QVERIFY(!PICTOR_StopRecord(kPort));

        // Pictures 25 to 49: the first key picture after the start.
        playFile(path(name), kPictures - kGop, m_reference.back());
        if (type != PICTOR_RECORD_AVI)
            return;
        // AVI output is also decoded by ffmpeg, and its first picture must be picture 25.
        const auto pictures = referencePictures(path(name), kWidth, kHeight);
        QCOMPARE(int(pictures.size()), kPictures - kGop);
        QVERIFY(pictures.front() == m_reference[kGop]);
    }

    // Live video more than a second behind a waiting key picture goes on from that key picture
    // (the clip twice, all at once: pictures 0, 25, then 50 to 99 are decoded, with no
    // reference missing), and the recording still gets every picture.
    void farBehindLiveSkipsToAKeyPictureButRecordsAll()
    {
        const unsigned char header = 0;
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, 4096000));
        // Recording starts before any input, and all 200 blocks are queued before Play.
        QVERIFY(PICTOR_StartRecord(kPort, QFile::encodeName(path("behind.h265x")).constData(),
                                   PICTOR_RECORD_BLOCKS));
        for (int copy = 0; copy < 2; ++copy) {
            for (const auto& block : m_blocks)
                QVERIFY(PICTOR_InputData(kPort, block.data(), int(block.size())));
        }
        QVERIFY(PICTOR_Play(kPort, 0));
        QByteArray picture(m_reference.back().size(), '\0');
        // Waits until the shown picture is the clip's last and the source buffer is empty.
        QVERIFY(QTest::qWaitFor(
            [&] {
                int width = 0, height = 0;
                return PICTOR_CapturePicture(
                           kPort, reinterpret_cast<unsigned char*>(picture.data()), picture.size(),
                           &width, &height, PICTOR_CAPTURE_I420) &&
                       picture == m_reference.back() &&
                       PICTOR_GetBufferValue(kPort, PICTOR_BUF_SOURCE_BYTES) == 0;
            },
            5000));
        QCOMPARE(decoded(kPort), kPictures + 2);
        QVERIFY(PICTOR_StopRecord(kPort));
        // The recording holds both copies: 100 pictures.
        playFile(path("behind.h265x"), 2 * kPictures, m_reference.back());
    }

    void recordsThatCannotStartAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("error");
        QTest::newRow("no name") << "" << 0 << int(PICTOR_ERR_PARAMETER);
        QTest::newRow("unknown type") << "record.x" << 1 << int(PICTOR_ERR_PARAMETER);
        QTest::newRow("missing folder") << "missing/record.h265x" << 0 << int(PICTOR_ERR_FILE);
        QTest::newRow("missing folder, AVI") << "missing/record.avi" << 2 << int(PICTOR_ERR_FILE);
    }

    void recordsThatCannotStartAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(int, error);
        openLive();
        // An empty name gives an empty QByteArray rather than a path.
        const QByteArray file = name.isEmpty() ? QByteArray() : QFile::encodeName(path(name));
        QVERIFY(!PICTOR_StartRecord(kPort, file.constData(), type));
        QCOMPARE(PICTOR_GetLastError(), error);
        // A refused start leaves nothing to stop.
        QVERIFY(!PICTOR_StopRecord(kPort));
    }

    // A recording the disk cuts short ends at the failed write and its stop fails, once; the
    // file keeps the whole blocks written before, from a key picture on, or goes.
    void recordingCutShortByTheDisk_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("room");
        QTest::addColumn<bool>("kept");
        QTest::newRow("device blocks") << int(PICTOR_RECORD_BLOCKS) << "cut.h265x" << 20000 << true;
        QTest::newRow("device blocks, no room")
            << int(PICTOR_RECORD_BLOCKS) << "none.h265x" << 0 << false;
        QTest::newRow("AVI") << int(PICTOR_RECORD_AVI) << "cut.avi" << 20000 << false;
    }

    void recordingCutShortByTheDisk()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(int, room);
        QFETCH(bool, kept);
        openLive();
        QVERIFY(PICTOR_StartRecord(kPort, QFile::encodeName(path(name)).constData(), type));
        {
            // The limit holds only inside this block. The failed write shows at the stop: FILE the
            // first time, ORDER after that.
            FileSizeLimit full(room);
            feed(0, m_blocks.size());
            QVERIFY(!PICTOR_StopRecord(kPort));
            QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_FILE));
        }
        QVERIFY(!PICTOR_StopRecord(kPort));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        QCOMPARE(QFile::exists(path(name)), kept);
        if (kept) {
            // Never larger than the room allowed.
            QVERIFY(QFileInfo(path(name)).size() <= room);
            // The clip from its first picture on, up to where the disk was full.
            int played = 0;
            QByteArray last(m_reference.front().size(), '\0');
            playToEnd(path(name), played, last);
            QVERIFY(played > 0 && played < kPictures);
            // The last picture matches reference played-1, so the kept file starts at picture 0
            // with no gap.
            QVERIFY(last == m_reference[size_t(played - 1)]);
        }
        // The port records again.
        QVERIFY(PICTOR_StartRecord(kPort, QFile::encodeName(path("again.h265x")).constData(),
                                   PICTOR_RECORD_BLOCKS));
        QVERIFY(PICTOR_StopRecord(kPort));
    }

    void conversionToAviReportsProgressToTheEnd()
    {
        const QString source = path("download_for_avi.h265x");
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The source file is the same 100 blocks a device would send.
        for (const auto& block : m_blocks)
            file.write(reinterpret_cast<const char*>(block.data()), qint64(block.size()));
        file.close();

        Progress progress;
        const QString target = path("download.avi");
        QVERIFY(PICTOR_ConvertFile(QFile::encodeName(source).constData(),
                                   QFile::encodeName(target).constData(), PICTOR_CONVERT_AVI,
                                   reportProgress, &progress));
        // Progress may arrive after the call returns, so the test waits for the report reaching
        // 50.
        QVERIFY(QTest::qWaitFor([&] { return progress.last().first == kPictures; }, 10000));
        QCOMPARE(progress.last().second, kPictures);
        const auto pictures = referencePictures(target, kWidth, kHeight);
        QCOMPARE(int(pictures.size()), kPictures);
        QVERIFY(pictures.back() == m_reference.back());
    }

    void conversionsThatCannotStartAreRefused()
    {
        Progress progress;
        const QByteArray missing = QFile::encodeName(path("missing.h265x"));
        const QByteArray target = QFile::encodeName(path("never.avi"));
        // A missing source fails with FILE and an unknown type with PARAMETER; neither creates the
        // target nor reports progress.
        QVERIFY(!PICTOR_ConvertFile(missing.constData(), target.constData(), PICTOR_CONVERT_AVI,
                                    reportProgress, &progress));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_FILE));
        QVERIFY(!PICTOR_ConvertFile(missing.constData(), target.constData(), 1, reportProgress,
                                    &progress));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
        QVERIFY(!QFile::exists(path("never.avi")));
        QVERIFY(progress.reports.isEmpty());
    }
};

QTEST_MAIN(TestPictorRecord)
#include "tst_pictor_record.moc"
