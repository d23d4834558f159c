/*
 * Checks how PICTOR ports open, refuse, accept input and close, using a 25-picture H.264 clip.
 * initTestCase encodes the clip once, keeps its block stream in memory and writes it to a file.
 * Most tests open port 40 either as a live stream fed from that buffer or as a file. cleanup
 * closes both kinds on ports 0, 40 and PICTOR_MAX_PORT after every test, so a port left open by a
 * failed test cannot make the next open fail with PICTOR_ERR_PORT_IN_USE. Extra std::threads push
 * input the way a device feed does while the test thread controls the port, and
 * PICTOR_GetLastError is checked after refused calls.
 */
#include <atomic>
#include <thread>

#include <QWidget>
#include <QtTest>

#include "MediaFixture.h"
#include "platform/pictor/Pictor.h"

using namespace MediaFixture;

namespace {

// Port for most tests; the first and last ports are covered separately by rows of the open table.
constexpr int kPort = 40;
// Smallest source buffer PICTOR_OpenStream accepts: 65536 bytes opens and 65535 is refused with
// PICTOR_ERR_PARAMETER.
constexpr int kMinBuffer = 64 * 1024;
// One-byte header, passed by address with a length of 1 wherever a header is required.
const unsigned char kHeader = 0;

// Written by closeFromEnd on the player's thread and polled by the test thread. result and error
// are atomics so the poll sees them. port is plain but is only read after result has become 1.
struct CloseAttempt {
    int port = -1;
    std::atomic<int> result{-1};
    std::atomic<int> error{-1};
};

// File-end callback that tries to close its own port from inside the callback. It stores 0 on
// success or the last error otherwise, and sets result last so the waiting test reads port and
// error already filled in.
void closeFromEnd(int port, void* user)
{
    auto* attempt = static_cast<CloseAttempt*>(user);
    attempt->port = port;
    attempt->error = PICTOR_CloseFile(port) ? 0 : PICTOR_GetLastError();
    attempt->result = 1;
}

} // namespace

class TestPictorPorts : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Block stream of the whole clip, fed to live ports and also written to m_file.
    std::vector<uint8_t> m_stream;
    QString m_file;

    // Pictures decoded on the port so far; tests wait for this count rather than sleeping.
    int decoded(int port) const { return PICTOR_GetBufferValue(port, PICTOR_BUF_DECODED_PICTURES); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString raw = m_dir.filePath("clip.h264");
        // 25 pictures at 25 per second. The last argument sits where the record tests pass their
        // key-picture interval, so every fifth picture here is a key picture.
        QVERIFY(encodeRaw(raw, QStringLiteral("testsrc=size=176x144:rate=25"), 25, Codec::H264, 5));
        m_stream = blockStream(accessUnits(raw), Codec::H264, 25, 176, 144, 0);
        m_file = m_dir.filePath("clip.h265x");
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(m_stream.data()), qint64(m_stream.size()));
    }

    void cleanup()
    {
        // Closing as both kinds covers a port left open either way; closing a port that is not
        // open just fails.
        for (int port : {0, kPort, PICTOR_MAX_PORT}) {
            PICTOR_CloseStream(port);
            PICTOR_CloseFile(port);
        }
    }

    // Ports run from 0 to PICTOR_MAX_PORT and 512 is refused. The header length must be 0 without
    // a header and never negative. A 65 MiB buffer is refused, while 4,096,000 bytes opens.
    void openArgumentsAreChecked_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("headerLength");
        QTest::addColumn<bool>("header");
        QTest::addColumn<int>("buffer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("first port") << 0 << 1 << true << 2048000 << true;
        QTest::newRow("last port") << PICTOR_MAX_PORT << 1 << true << 4096000 << true;
        QTest::newRow("without header") << kPort << 0 << false << kMinBuffer << true;
        QTest::newRow("port -1") << -1 << 1 << true << 2048000 << false;
        QTest::newRow("port 512") << 512 << 1 << true << 2048000 << false;
        QTest::newRow("header length without header") << kPort << 1 << false << 2048000 << false;
        QTest::newRow("negative header length") << kPort << -1 << true << 2048000 << false;
        QTest::newRow("buffer too small") << kPort << 1 << true << kMinBuffer - 1 << false;
        QTest::newRow("buffer too large") << kPort << 1 << true << 65 * 1024 * 1024 << false;
    }

    void openArgumentsAreChecked()
    {
        QFETCH(int, port);
        QFETCH(int, headerLength);
        QFETCH(bool, header);
        QFETCH(int, buffer);
        QFETCH(bool, opens);
        // The open returns 1 or 0, compared with int(opens). A successful row leaves the port open
        // until cleanup.
        QCOMPARE(PICTOR_OpenStream(port, header ? &kHeader : nullptr, headerLength, buffer),
                 int(opens));
        // A successful open also sets the last error to PICTOR_NOERROR.
        QCOMPARE(PICTOR_GetLastError(), opens ? int(PICTOR_NOERROR) : int(PICTOR_ERR_PARAMETER));
    }

    // A stream port cannot be opened again or as a file, and file calls on it fail with NOT_OPEN.
    // Once it is closed, input fails and the remaining size reads -1. A file port refuses stream
    // input with UNSUPPORTED and refuses CloseStream.
    void portsKeepToTheirKind()
    {
        QVERIFY(PICTOR_OpenStream(kPort, &kHeader, 1, 2048000));
        QVERIFY(!PICTOR_OpenStream(kPort, &kHeader, 1, 2048000));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PORT_IN_USE));
        QVERIFY(!PICTOR_OpenFile(kPort, QFile::encodeName(m_file).constData()));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PORT_IN_USE));
        QVERIFY(!PICTOR_CloseFile(kPort));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NOT_OPEN));
        // A null pointer with length 10 is a parameter error even on an open port.
        QVERIFY(!PICTOR_InputData(kPort, nullptr, 10));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_PARAMETER));
        QVERIFY(PICTOR_CloseStream(kPort));
        QVERIFY(!PICTOR_CloseStream(kPort));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NOT_OPEN));
        QVERIFY(!PICTOR_InputData(kPort, m_stream.data(), 16));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_NOT_OPEN));
        // -1 marks a port that is not open, unlike the 0 of an open but empty buffer.
        QCOMPARE(PICTOR_GetSourceBufferRemain(kPort), -1);

        QVERIFY(PICTOR_OpenFile(kPort, QFile::encodeName(m_file).constData()));
        QVERIFY(!PICTOR_InputData(kPort, m_stream.data(), 16));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_UNSUPPORTED));
        QVERIFY(!PICTOR_CloseStream(kPort));
        QVERIFY(PICTOR_CloseFile(kPort));
    }

    void liveInputThatDoesNotFitIsRefusedThenResumesAtAKeyPicture()
    {
        QVERIFY(PICTOR_OpenStream(kPort, &kHeader, 1, kMinBuffer));
        // One byte more than the whole buffer can never fit, so it is refused at once with
        // BUFFER_FULL.
        std::vector<uint8_t> tooLarge(kMinBuffer + 1);
        QVERIFY(!PICTOR_InputData(kPort, tooLarge.data(), int(tooLarge.size())));
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_BUFFER_FULL));
        // Not playing yet: the input piles up until it no longer fits.
        int accepted = 0;
        // Before Play, each call adds one whole copy of the clip until a copy is refused.
        while (PICTOR_InputData(kPort, m_stream.data(), int(m_stream.size())))
            ++accepted;
        QCOMPARE(PICTOR_GetLastError(), int(PICTOR_ERR_BUFFER_FULL));
        QCOMPARE(PICTOR_GetSourceBufferRemain(kPort), 0); // the stale input was dropped
        // After Play a whole clip is accepted and all 25 pictures decode, from the clip's first
        // picture on.
        QVERIFY(PICTOR_Play(kPort, 0));
        QVERIFY(PICTOR_InputData(kPort, m_stream.data(), int(m_stream.size())));
        QVERIFY(QTest::qWaitFor([&] { return decoded(kPort) == 25; }, 5000));
    }

    void playbackInputWaitsForRoomWhilePlaying()
    {
        QVERIFY(PICTOR_OpenStream(kPort, &kHeader, 1, kMinBuffer));
        // In this mode input waits for room instead of being refused with BUFFER_FULL.
        QVERIFY(PICTOR_SetStreamOpenMode(kPort, PICTOR_STREAM_FILE));
        QVERIFY(PICTOR_Play(kPort, 0));
        // Four Fast steps speed playback up so 250 pictures can be shown within the 20-second
        // wait.
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kPort));
        // Ten times the clip is far more than the buffer holds: the device thread is held back
        // until the port has shown enough, and nothing is lost.
        constexpr int kRounds = 10;
        std::atomic<int> refused{0};
        std::thread device([&] {
            for (int round = 0; round < kRounds; ++round)
                refused += PICTOR_InputData(kPort, m_stream.data(), int(m_stream.size())) ? 0 : 1;
        });
        QVERIFY(QTest::qWaitFor([&] { return decoded(kPort) == 25 * kRounds; }, 20000));
        device.join();
        // Not one of the ten calls returned failure.
        QCOMPARE(refused.load(), 0);
    }

    void pausedPlaybackLetsTheDeviceGo()
    {
        QVERIFY(PICTOR_OpenStream(kPort, &kHeader, 1, kMinBuffer));
        QVERIFY(PICTOR_SetStreamOpenMode(kPort, PICTOR_STREAM_FILE));
        QVERIFY(PICTOR_Play(kPort, 0));
        // The device thread loops until a call is refused; the wait below only ends once a paused
        // port refuses input rather than holding the caller.
        QVERIFY(PICTOR_Pause(kPort, 1));
        std::atomic<bool> refused{false};
        std::thread device([&] {
            while (PICTOR_InputData(kPort, m_stream.data(), int(m_stream.size()))) {
            }
            refused = true;
        });
        // A paused port does not hold the device for ever: a device library that stops the
        // playback waits for this call before the port is stopped.
        QVERIFY(QTest::qWaitFor([&] { return refused.load(); }, 10000));
        device.join();
        QVERIFY(PICTOR_Stop(kPort));
    }

    void closingIsRefusedInsideTheFileEndCallback()
    {
        CloseAttempt attempt;
        QVERIFY(PICTOR_OpenFile(kPort, QFile::encodeName(m_file).constData()));
        QVERIFY(PICTOR_SetFileEndCallBack(kPort, closeFromEnd, &attempt));
        QVERIFY(PICTOR_Play(kPort, 0));
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kPort));
        QVERIFY(QTest::qWaitFor([&] { return attempt.result == 1; }, 10000));
        QCOMPARE(attempt.port, kPort);
        // Closing from inside the callback is refused with PICTOR_ERR_ORDER, while closing from
        // the test thread afterwards succeeds.
        QCOMPARE(attempt.error.load(), int(PICTOR_ERR_ORDER));
        QVERIFY(PICTOR_CloseFile(kPort));
    }

    // A device thread feeds the port without pause while the GUI thread controls, draws, captures
    // and reopens it.
    void controlFromTheGuiWhileADeviceFeeds()
    {
        QWidget window;
        window.resize(160, 120);
        // winId creates the native window, whose handle Play draws into.
        window.winId();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(PICTOR_OpenStream(kPort, &kHeader, 1, 2048000));
        std::atomic<bool> done{false};
        std::thread device([&] {
            size_t offset = 0;
            while (!done) {
                // Chunks of up to 4000 bytes, cut anywhere in the stream and wrapping to its
                // start. Results are ignored because input may be refused while the port is
                // stopped or being reopened.
                const int length = int(std::min<size_t>(4000, m_stream.size() - offset));
                PICTOR_InputData(kPort, m_stream.data() + offset, length);
                offset = (offset + size_t(length)) % m_stream.size();
            }
        });
        // Room for a 176x144 picture at 4 bytes per pixel plus a 54-byte header, the BMP size the
        // record tests check.
        std::vector<unsigned char> buffer(176 * 144 * 4 + 54);
        const PICTOR_RECT half{0, 0, 4096, 4096};
        // Across the rounds, the last argument to SetDisplayRegion alternates, every third round
        // is paused, rounds 0, 5 … 55 stop, and rounds 19, 39 and 59 close and reopen the port.
        for (int round = 0; round < 60; ++round) {
            QVERIFY(PICTOR_Play(kPort, window.winId()));
            QVERIFY(PICTOR_SetDisplayRegion(kPort, 0, &half, 0, round % 2));
            QVERIFY(PICTOR_SetColor(kPort, 0, round % 128, 64, 64, 64));
            QVERIFY(PICTOR_Pause(kPort, round % 3 == 0));
            int width = 0, height = 0;
            // The result is not checked because the port may be stopped or have no picture yet.
            PICTOR_CapturePicture(kPort, buffer.data(), int(buffer.size()), &width, &height,
                                  round % 2);
            QCoreApplication::processEvents();
            if (round % 5 == 0)
                QVERIFY(PICTOR_Stop(kPort));
            if (round % 20 == 19) {
                QVERIFY(PICTOR_CloseStream(kPort));
                QVERIFY(PICTOR_OpenStream(kPort, &kHeader, 1, 2048000));
            }
        }
        // Round 59 reopened the port, so it is played again. The still-running feed must then
        // decode more than 10 further pictures within 5 seconds.
        QVERIFY(PICTOR_Play(kPort, window.winId()));
        const int before = decoded(kPort);
        QVERIFY(QTest::qWaitFor([&] { return decoded(kPort) > before + 10; }, 5000));
        // Set before join so the device loop ends.
        done = true;
        device.join();
    }
};

QTEST_MAIN(TestPictorPorts)
#include "tst_pictor_ports.moc"
