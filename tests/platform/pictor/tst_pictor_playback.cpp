/*
 * Checks Pictor's play controls on a device-block file of 50 H.264 pictures, with key pictures at
 * 0 and 25, played without a window on ports 130 and 131. A shown picture is identified by an
 * exact byte match between a capture and ffmpeg's reference pictures, so steps, positions, pause
 * and speed steps can be checked by picture number. PlayPacer timing is checked on its own, and a
 * live stream shows which controls it refuses.
 */
#include <QtTest>

#include "MediaFixture.h"
#include "platform/pictor/Pictor.h"
#include "platform/pictor/PlayPacer.h"

using namespace MediaFixture;

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPictures = 50;
constexpr int kPort = 130;
constexpr int kOtherPort = 131;

} // namespace

class TestPictorPlayback : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;
    std::vector<QByteArray> m_reference;

    // The number of the picture the port shows, -1 when none or not one of the clip's.
    int shownPicture(int port) const
    {
        // One I420 picture, 38016 bytes.
        QByteArray picture(kWidth * kHeight * 3 / 2, '\0');
        int width = 0;
        int height = 0;
        if (!PICTOR_CapturePicture(port, reinterpret_cast<unsigned char*>(picture.data()),
                                   picture.size(), &width, &height, PICTOR_CAPTURE_I420))
            return -1;
        // Linear search over the references; only an exact byte match counts.
        for (size_t i = 0; i < m_reference.size(); ++i)
            if (m_reference[i] == picture)
                return int(i);
        return -1;
    }

    bool waitForPicture(int port, int picture) const
    {
        return QTest::qWaitFor([&] { return shownPicture(port) == picture; }, 5000);
    }

    void openAndPause(int port)
    {
        QVERIFY(PICTOR_OpenFile(port, QFile::encodeName(m_file).constData()));
        QVERIFY(PICTOR_Play(port, 0));
        // Paused, then stepped once so a first picture is shown; the wait ends when it is one of
        // the clip's.
        QVERIFY(PICTOR_Pause(port, 1));
        QVERIFY(PICTOR_OneByOne(port));
        QVERIFY(QTest::qWaitFor([&] { return shownPicture(port) >= 0; }, 5000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString raw = m_dir.filePath("clip.h264");
        QVERIFY(encodeRaw(raw, QStringLiteral("testsrc=size=176x144:rate=25"), kPictures,
                          Codec::H264, 25));
        m_reference = referencePictures(raw, kWidth, kHeight);
        QCOMPARE(int(m_reference.size()), kPictures);
        m_file = m_dir.filePath("clip.h265x");
        const auto blocks = blockStream(accessUnits(raw), Codec::H264, 25, kWidth, kHeight, 0);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(blocks.data()), qint64(blocks.size()));
    }

    void cleanup()
    {
        // Closes everything any slot may open; results are ignored because only some of them are
        // open.
        PICTOR_CloseFile(kPort);
        PICTOR_CloseFile(kOtherPort);
        PICTOR_CloseStream(kPort);
    }

    void stepsAndPositionsShowTheRightPicture()
    {
        openAndPause(kPort);
        const int first = shownPicture(kPort);
        QVERIFY(PICTOR_OneByOne(kPort));
        QVERIFY(waitForPicture(kPort, first + 1));
        QVERIFY(PICTOR_OneByOne(kPort));
        QVERIFY(waitForPicture(kPort, first + 2));
        QVERIFY(PICTOR_OneByOneBack(kPort));
        QVERIFY(waitForPicture(kPort, first + 1));

        // Across a key picture: back from 25 needs the group that starts at 0.
        QVERIFY(PICTOR_SetPlayPos(kPort, 25.0f / (kPictures - 1)));
        QVERIFY(waitForPicture(kPort, 25));
        QCOMPARE(PICTOR_GetPlayPos(kPort), 25.0f / (kPictures - 1));
        QVERIFY(PICTOR_OneByOneBack(kPort));
        QVERIFY(waitForPicture(kPort, 24));
        QVERIFY(PICTOR_SetPlayPos(kPort, 1.0f));
        QVERIFY(waitForPicture(kPort, kPictures - 1));
        QVERIFY(PICTOR_SetPlayPos(kPort, 0.0f));
        QVERIFY(waitForPicture(kPort, 0));
        QVERIFY(!PICTOR_OneByOneBack(kPort)); // nothing before the first picture
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        // Positions run from 0 to 1; 1.5 is a parameter error.
        QVERIFY(!PICTOR_SetPlayPos(kPort, 1.5f));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
    }

    void resumeAndPlayAgainRunToTheEnd()
    {
        QAtomicInt ends;
        openAndPause(kPort);
        QVERIFY(PICTOR_SetFileEndCallBack(kPort, countFileEnd, &ends));
        // 40/49 ≈ 0.816, which is picture 40.
        QVERIFY(PICTOR_SetPlayPos(kPort, 40.0f / (kPictures - 1)));
        QVERIFY(waitForPicture(kPort, 40));
        // Pause 0 resumes normal play from picture 40 to the end.
        QVERIFY(PICTOR_Pause(kPort, 0));
        QVERIFY(QTest::qWaitFor([&] { return ends.loadAcquire() == 1; }, 5000));
        QCOMPARE(shownPicture(kPort), kPictures - 1);
        QCOMPARE(PICTOR_GetPlayPos(kPort), 1.0f);

        // Stop and play start the file again from its first picture.
        QVERIFY(PICTOR_Stop(kPort));
        // The play state is 0 after stop and 1 after play.
        QCOMPARE(PICTOR_QueryPlayState(kPort), 0);
        QVERIFY(!PICTOR_Pause(kPort, 1));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        QVERIFY(PICTOR_Play(kPort, 0));
        QCOMPARE(PICTOR_QueryPlayState(kPort), 1);
        // Top speed, so the second run ends inside the 5 s wait.
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kPort));
        // The callback stays registered through stop and play, so the count reaches 2.
        QVERIFY(QTest::qWaitFor([&] { return ends.loadAcquire() == 2; }, 5000));
    }

    void speedStepsChangeThePace()
    {
        QAtomicInt fastEnds;
        QVERIFY(PICTOR_OpenFile(kPort, QFile::encodeName(m_file).constData()));
        QVERIFY(PICTOR_OpenFile(kOtherPort, QFile::encodeName(m_file).constData()));
        QVERIFY(PICTOR_SetFileEndCallBack(kPort, countFileEnd, &fastEnds));
        QVERIFY(PICTOR_Play(kPort, 0));
        QVERIFY(PICTOR_Play(kOtherPort, 0));
        // kPort goes up four steps and kOtherPort down four; a fifth step either way is refused.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(PICTOR_Fast(kPort));
            QVERIFY(PICTOR_Slow(kOtherPort));
        }
        QVERIFY(!PICTOR_Fast(kPort));
        QVERIFY(!PICTOR_Slow(kOtherPort));
        // At 16 times the file ends long before the port at 1/16 (a picture every 0.64 s)
        // has come near its middle.
        QVERIFY(QTest::qWaitFor([&] { return fastEnds.loadAcquire() == 1; }, 10000));
        // kOtherPort has no end callback, so its position shows how far it got.
        QVERIFY(PICTOR_GetPlayPos(kOtherPort) < 0.5f);

        // Play returns to normal speed: four steps up are possible again.
        QVERIFY(PICTOR_Play(kOtherPort, 0));
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kOtherPort));
    }

    void pacerSpacesPicturesByRateAndSpeed_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("intervalMs");
        // The interval is 1000 / rate / speed ms: 1000/25 = 40, then /4 = 10 and ×16 = 640; a rate
        // of 0 is treated as 25.
        QTest::newRow("25 per second") << 25 << 1.0 << 40.0;
        QTest::newRow("4 times") << 25 << 4.0 << 10.0;
        QTest::newRow("1/16") << 25 << 1.0 / 16 << 640.0;
        QTest::newRow("rate unknown: 25") << 0 << 1.0 << 40.0;
    }

    void pacerSpacesPicturesByRateAndSpeed()
    {
        QFETCH(int, rate);
        QFETCH(double, speed);
        QFETCH(double, intervalMs);
        PlayPacer pacer;
        const auto before = PlayPacer::Clock::now();
        const auto first = pacer.due(); // a pacer that showed nothing yet is due at once
        QVERIFY(first >= before);
        QVERIFY(first <= PlayPacer::Clock::now());
        pacer.shown(rate, speed);
        const auto after = PlayPacer::Clock::now();
        // shown() ran between before and after, so the due time must be at most one interval past
        // after and at least one interval past before.
        const std::chrono::duration<double, std::milli> early = pacer.due() - after;
        const std::chrono::duration<double, std::milli> late = pacer.due() - before;
        QVERIFY(early.count() <= intervalMs);
        QVERIFY(late.count() >= intervalMs);
        // The next interval counts from when the picture was due, not from when it was shown.
        const auto due = pacer.due();
        pacer.shown(rate, speed);
        using Milliseconds = std::chrono::duration<double, std::milli>;
        // Exactly one interval past the previous due time, whatever time passed between the two
        // shown() calls.
        QCOMPARE(Milliseconds(pacer.due() - due).count(), intervalMs);
    }

    void controlsThatDoNotFitTheSourceAreRefused()
    {
        const unsigned char header = 0;
        // A live stream on kPort, not a file.
        QVERIFY(PICTOR_OpenStream(kPort, &header, 1, 2048000));
        QVERIFY(PICTOR_Play(kPort, 0));
        QVERIFY(!PICTOR_Fast(kPort)); // live video has no speed
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_UNSUPPORTED));
        QVERIFY(!PICTOR_OneByOneBack(kPort));
        QVERIFY(!PICTOR_SetPlayPos(kPort, 0.5f));
        QVERIFY(!PICTOR_SetStreamOpenMode(kPort, PICTOR_STREAM_FILE)); // only before play
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_ORDER));
        // Pause and single steps forward still work on a live stream.
        QVERIFY(PICTOR_Pause(kPort, 1));
        QVERIFY(PICTOR_OneByOne(kPort));
        // A file-end callback is refused on a stream.
        QVERIFY(!PICTOR_SetFileEndCallBack(kPort, countFileEnd, nullptr));
    }
};

QTEST_MAIN(TestPictorPlayback)
#include "tst_pictor_playback.moc"
