/*
 * Checks snapshots taken from a decode channel. initTestCase encodes a 10-picture 176x144 H.264
 * clip once and packs its access units into a block stream. init feeds that stream into a fresh
 * channel on port 0 and waits until all ten pictures are decoded, so every capture takes the last
 * picture; cleanup stops and closes the channel. The tests compare the JPEG with ffmpeg's own
 * decode and check the BMP layout and truncation. They also cover folder creation, rejected kinds,
 * a full disk, an idle channel and the input checks of WriteJpegFromI420.
 */
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "plugin/base/LightWeightLog.h"
#include "plugin/media/CDecodeChannel.h"
#include "plugin/media/SnapshotWriter.h"
#include "tests/platform/pictor/MediaFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestFiles.h"

using namespace MediaFixture;

namespace {

// Port queried through PICTOR_GetBufferValue. The idle-channel test uses kPort + 1 so that it
// stays clear of the live channel.
constexpr int kPort = 0;
constexpr int kWidth = 176;
constexpr int kHeight = 144;
// init waits for exactly this many decoded pictures, and the JPEG test selects picture kPictures −
// 1.
constexpr int kPictures = 10;

} // namespace

// Snapshots of a decode channel: the files, their folders and their failures.
class TestSnapshot : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_raw;
    std::vector<uint8_t> m_stream;
    std::unique_ptr<CDecodeChannel> m_pChannel;

    // Gives the absolute path in the local 8-bit file name encoding, as CapturePicture takes a
    // byte string.
    QByteArray name(const QString& relative) const
    {
        return QFile::encodeName(m_dir.filePath(relative));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        LightWeightLog::initInstance(m_dir.path());
        m_raw = m_dir.filePath("clip.h264");
        QVERIFY(encodeRaw(m_raw, QStringLiteral("testsrc=size=176x144:rate=25"), kPictures,
                          Codec::H264));
        m_stream = blockStream(accessUnits(m_raw), Codec::H264, 25, kWidth, kHeight, 0);
    }

    // A live channel that has shown the clip's last picture.
    void init()
    {
        m_pChannel.reset(new CDecodeChannel(kPort));
        QVERIFY(m_pChannel->Open(0));
        QVERIFY(m_pChannel->StartPreview());
        QVERIFY(m_pChannel->InputData(m_stream.data(), int(m_stream.size())));
        // Waits up to 5000 ms for the decoder to report all pictures.
        QVERIFY(QTest::qWaitFor(
            [] { return PICTOR_GetBufferValue(kPort, PICTOR_BUF_DECODED_PICTURES) == kPictures; },
            5000));
    }

    void cleanup()
    {
        m_pChannel->StopPreview();
        m_pChannel->Close();
        m_pChannel.reset();
    }

    void jpegMatchesFfmpegsDecode()
    {
        QVERIFY(m_pChannel->CapturePicture(name("shot.jpg"), PICTOR_CAPTURE_I420));
        QCOMPARE(QImage(m_dir.filePath("shot.jpg"), "JPEG").size(), QSize(kWidth, kHeight));
        // Both as full-range YCbCr planes, the colour space of JPEG files: ffmpeg reads the
        // snapshot as it is and converts its own decode of the same picture.
        QByteArray snapshot;
        QByteArray expected;
        const QStringList planes{"-pix_fmt", "yuvj420p", "-f", "rawvideo", "-"};
        QVERIFY(runFfmpeg(QStringList{"-i", m_dir.filePath("shot.jpg")} + planes, &snapshot));
        // select=eq(n\,9) keeps only the tenth picture, index 9. The backslash escapes the comma
        // inside the filter.
        QVERIFY(runFfmpeg(QStringList{"-i", m_raw, "-vf",
                                      QStringLiteral("select=eq(n\\,%1)").arg(kPictures - 1),
                                      "-frames:v", "1"} +
                              planes,
                          &expected));
        // 176 × 144 × 3 / 2 = 38016 bytes: a full luma plane plus two quarter-size chroma planes.
        QCOMPARE(snapshot.size(), kWidth * kHeight * 3 / 2);
        QCOMPARE(expected.size(), snapshot.size());
        const double ratio =
            psnr(reinterpret_cast<const uint8_t*>(snapshot.constData()),
                 reinterpret_cast<const uint8_t*>(expected.constData()), size_t(snapshot.size()));
        QVERIFY2(ratio >= 40, qPrintable(QStringLiteral("PSNR %1 dB").arg(ratio)));
    }

    void bmpIsReadBackWholeAndReplacesALongerFile()
    {
        const QString path = m_dir.filePath("shot.bmp");
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        // 200000 bytes is more than the 54 + 176 × 144 × 4 = 101430 bytes of the snapshot, so any
        // leftover tail of the old file would show.
        older.write(QByteArray(200000, 'x')); // longer than the snapshot
        older.close();
        QVERIFY(m_pChannel->CapturePicture(name("shot.bmp"), PICTOR_CAPTURE_BMP));
        const QByteArray file = readFile(path);
        QCOMPARE(file.size(), 54 + kWidth * kHeight * 4);
        // The size field at byte offset 2 of the BMP header must equal the real file length.
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 2), quint32(file.size()));
        const QImage image(path, "BMP");
        QCOMPARE(image.size(), QSize(kWidth, kHeight));
    }

    void missingFoldersAreMadeLevelByLevel_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("created");
        // Backslashes count as separators too, so "d\e\f" becomes three nested folders.
        QTest::newRow("slashes") << "a/b/c/shot.bmp"
                                 << "a/b/c/shot.bmp";
        QTest::newRow("backslashes") << "d\\e\\f\\shot.bmp"
                                     << "d/e/f/shot.bmp";
    }

    void missingFoldersAreMadeLevelByLevel()
    {
        QFETCH(QString, relative);
        QFETCH(QString, created);
        QVERIFY(m_pChannel->CapturePicture(name(relative), PICTOR_CAPTURE_BMP));
        QVERIFY(QFile::exists(m_dir.filePath(created)));
    }

    void failuresWriteNothing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("relative");
        // Kind 2 is not accepted, so the capture fails before anything is written.
        QTest::newRow("unknown kind") << 2 << "unknown.bmp";
        QTest::newRow("folder cannot be made") << 0 << "blocker/shot.bmp";
        QTest::newRow("folder cannot be made, JPEG") << 1 << "blocker/shot.jpg";
    }

    void failuresWriteNothing()
    {
        QFETCH(int, kind);
        QFETCH(QString, relative);
        QFile blocker(m_dir.filePath("blocker")); // a file where a folder is needed
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!m_pChannel->CapturePicture(name(relative), kind));
        // A failed capture leaves no file at the requested path.
        QVERIFY(!QFile::exists(m_dir.filePath(relative)));
    }

    void aFullDiskIsAFailureAndKeepsTheOlderFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("BMP") << int(PICTOR_CAPTURE_BMP);
        QTest::newRow("JPEG") << int(PICTOR_CAPTURE_I420);
    }

    void aFullDiskIsAFailureAndKeepsTheOlderFile()
    {
        QFETCH(int, kind);
        // The path has no extension, just "full_" followed by the kind number.
        const QString path = m_dir.filePath(QStringLiteral("full_%1").arg(kind));
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older snapshot");
        older.close();
        {
            FileSizeLimit full(1000);
            // The capture must fail while the limit is in force. The limit ends with this scope,
            // before the file is read back.
            QVERIFY(!m_pChannel->CapturePicture(QFile::encodeName(path), kind));
        }
        QCOMPARE(readFile(path), QByteArray("older snapshot"));
        // The Hidden filter also catches hidden files, so no temporary file next to the target may
        // remain after the failure.
        const QStringList left =
            QDir(m_dir.path())
                .entryList({QStringLiteral("full_%1*").arg(kind)}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QFileInfo(path).fileName()});
    }

    void withoutAPictureNothingIsWritten()
    {
        // A second channel that has decoded nothing, so it has no picture to capture.
        CDecodeChannel idle(kPort + 1);
        QVERIFY(idle.Open(0));
        QVERIFY(!idle.CapturePicture(name("none.bmp"), PICTOR_CAPTURE_BMP));
        QVERIFY(!QFile::exists(m_dir.filePath("none.bmp")));
        QVERIFY(idle.Close());
    }

    void jpegWriterChecksItsInput()
    {
        // Null planes are rejected.
        QVERIFY(!WriteJpegFromI420(m_dir.filePath("x.jpg"), kWidth, kHeight, nullptr));
        const QByteArray planes(3 * 3 * 2, char(128));
        // A width of 0 is rejected, even though the buffer holds data.
        QVERIFY(!WriteJpegFromI420(m_dir.filePath("x.jpg"), 0, 3,
                                   reinterpret_cast<const unsigned char*>(planes.constData())));
        // An odd width: the last column takes the chroma of its half-filled pair.
        const int width = 5, height = 3;
        // 5 × 3 luma bytes plus two chroma planes of 3 × 2 bytes each, since (5 + 1) / 2 = 3 and
        // (3 + 1) / 2 = 2: 27 bytes in all.
        QByteArray odd(width * height + 2 * 3 * 2, char(128));
        QVERIFY(WriteJpegFromI420(m_dir.filePath("odd.jpg"), width, height,
                                  reinterpret_cast<const unsigned char*>(odd.constData())));
        // The odd width is kept as it is in the written file.
        QCOMPARE(QImage(m_dir.filePath("odd.jpg")).size(), QSize(width, height));
    }
};

QTEST_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
