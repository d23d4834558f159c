// What a device that breaks the rules does to the library: texts are cut to their fields and
// terminated, malformed blocks are dropped, a broken connection is reported once, and a device
// that stops in the middle of something holds no call beyond the library's receive time-out.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "LibraryEvents.h"
#include "StreamRecorder.h"
#include "platform/ostrel/Ostrel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

namespace {

// Far beyond the library's receive time-out (5 s) and its limit for a whole message (10 s), far
// below the callers' own waits (60 s) and the forever that a wait without a limit lasts.
constexpr int kGiveUpBoundMs = 20000;
constexpr int kCallerWaitMs = 60000;

// What a flood goes to.
enum class Flooded { Live, Playback, Talk };

// What the device stops in the middle of.
enum class DeviceWait { Answer, Send, Download, Upgrade, FileTransfer };

struct LastReport {
    std::atomic<int> count{0};
    std::atomic<int> value{0};

    static void onPosition(int, int, int current, void* user)
    {
        static_cast<LastReport*>(user)->note(current);
    }
    static void onUpgrade(int, int handle, int, int, void* user)
    {
        static_cast<LastReport*>(user)->note(OSTREL_GetUpgradeState(handle));
    }
    static void onTransfer(int, int result, int, int, void* user)
    {
        static_cast<LastReport*>(user)->note(result);
    }
    void note(int reported)
    {
        value = reported;
        highest = std::max(highest.load(), reported);
        ++count;
    }
    std::atomic<int> highest{0};
};

// A receiver that takes the first block and then nothing until it is released.
class StuckReceiver
{
public:
    static int onFrame(int, const OSTREL_FRAME_INFO*, void* user)
    {
        static_cast<StuckReceiver*>(user)->stick();
        return 0;
    }
    static int onBlock(int, int, const unsigned char*, int, void* user)
    {
        static_cast<StuckReceiver*>(user)->stick();
        return 0;
    }
    static void onSound(int, const char*, int, int, void* user)
    {
        static_cast<StuckReceiver*>(user)->stick();
    }
    static void onPosition(int, int, int, void*) {}
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_released.notify_all();
    }

private:
    void stick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released.wait(lock, [this] { return m_bReleased; });
    }
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_bReleased = false;
};

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(DeviceWait)
Q_DECLARE_METATYPE(Flooded)

class TestOstrelRobustness : public QObject
{
    Q_OBJECT

private:
    bool startDevice(PythonPeer& peer, const char* mode)
    {
        return peer.start(TestPaths::fixture(QStringLiteral("devices/hostile_device.py")),
                          {QString::fromLatin1(mode)});
    }

    // A log-in to the device; 0 when it refused.
    static int logIn(PythonPeer& peer)
    {
        OSTREL_DEVICE_INFO info;
        int error = 0;
        return OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error,
                            OSTREL_CONNECT_DIRECT);
    }

    LibraryEvents m_events;
    QTemporaryDir m_folder;

private slots:
    void initTestCase() { QVERIFY(m_events.init()); }

    void overlongDeviceTextsAreCutAndTerminated()
    {
        PythonPeer peer;
        QVERIFY(startDevice(peer, "long-texts"));
        OSTREL_DEVICE_INFO info;
        // Fills the structure with 'X' so that any text left unterminated would run on into the
        // filler and make the comparisons below fail.
        std::memset(&info, 'X', sizeof info);
        int error = -1;
        const int login =
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT);
        QVERIFY(login > 0);
        // Exactly 31 'S' and then the end of the string show that the over-long serial number was
        // cut to its field and a terminator written right after it. The model and version below
        // are checked the same way.
        QCOMPARE(QByteArray(info.szSerialNumber), QByteArray(31, 'S'));
        QCOMPARE(QByteArray(info.szDeviceModel), QByteArray(63, 'M'));
        QCOMPARE(QByteArray(info.szSoftwareVersion), QByteArray(63, 'V'));
        QCOMPARE(info.nBuildYear, 0); // not a number: not taken
        QCOMPARE(info.nVideoChannels, 1);
        // The reserved area no longer holds the 'X' filler.
        QCOMPARE(info.reserved[0], '\0');
        QCOMPARE(OSTREL_Logout(login), 1);
    }

    void overlongCloudReasonIsCutAndTerminated()
    {
        PythonPeer peer;
        QVERIFY(startDevice(peer, "cloud-text"));
        OSTREL_DEVICE_INFO info;
        std::memset(&info, 'X', sizeof info);
        int error = 0;
        QCOMPARE(
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT),
            0);
        // The log-in is refused, and the device's reason code is passed to the caller as it came.
        QCOMPARE(error, -11613);
        // The reason text is cut to 259 characters and terminated, just as the device texts are in
        // the test above.
        QCOMPARE(QByteArray(info.szCloudError), QByteArray(259, 'E'));
    }

    void malformedAnswerIsAProtocolError_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("result not a number") << QByteArray("bad-answer");
        // Both rows expect a log-in that fails with the protocol error, whether the result is not
        // a number or the answer is nested 5000 levels deep.
        QTest::newRow("nested 5000 deep") << QByteArray("deep-answer");
    }

    void malformedAnswerIsAProtocolError()
    {
        QFETCH(QByteArray, mode);
        PythonPeer peer;
        QVERIFY(startDevice(peer, mode.constData()));
        OSTREL_DEVICE_INFO info;
        int error = 0;
        QCOMPARE(
            OSTREL_Login("127.0.0.1", peer.port(), "u", "p", &info, &error, OSTREL_CONNECT_DIRECT),
            0);
        QCOMPARE(error, int(OSTREL_ERR_PROTOCOL));
    }

    void malformedStreamDataIsDroppedAndEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("frames");
        // Two well-formed frames reach the callback before the connection is ended. A header
        // announcing 4 GiB ends the connection before any frame arrives.
        QTest::newRow("broken blocks, then garbage") << QByteArray("garbage") << 2;
        QTest::newRow("4 GiB header") << QByteArray("huge") << 0;
    }

    void malformedStreamDataIsDroppedAndEndsTheConnection()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, frames);
        PythonPeer peer;
        QVERIFY(startDevice(peer, mode.constData()));
        const int login = logIn(peer);
        QVERIFY(login > 0);
        StreamRecorder recorder;
        const int stream = OSTREL_RealPlay(login, 0, 0);
        QVERIFY(stream > 0);
        QCOMPARE(OSTREL_SetRealDataCallBack_V2(stream, &StreamRecorder::onFrame, &recorder), 1);
        OSTREL_MakeKeyFrame(login, 0, 0); // the device sends only then
        // Both conditions must hold at the same moment: exactly one disconnect, and exactly the
        // expected number of frames.
        QVERIFY(waitUntil(
            [&] { return m_events.disconnectsOf(login) == 1 && int(recorder.count()) == frames; }));
        QCOMPARE(OSTREL_StopRealPlay(stream), 1);
        QCOMPARE(OSTREL_Logout(login), 1);
        // Stopping the stream and logging out afterwards add no second disconnect report.
        QCOMPARE(m_events.disconnectsOf(login), 1);
        const std::vector<StreamRecorder::Frame> seen = recorder.frames();
        QCOMPARE(int(seen.size()), frames);
        if (frames > 0) {
            // What was delivered are the well-formed blocks: a key frame and then an other frame,
            // each at 352 by 288.
            QCOMPARE(seen[0].type, int(OSTREL_FRAME_KEY));
            QCOMPARE(seen[1].type, int(OSTREL_FRAME_OTHER));
            for (const StreamRecorder::Frame& frame : seen) {
                QCOMPARE(frame.blockType, frame.type);
                QCOMPARE(frame.width, 352);
                QCOMPARE(frame.height, 288);
            }
        }
    }

    // 200 MiB for a receiver that takes none: what waits for it stays within a stream's bound
    // (8 MiB), the rest is dropped.
    void aFloodForAStuckReceiverIsDropped_data()
    {
        QTest::addColumn<Flooded>("flooded");
        QTest::newRow("live stream") << Flooded::Live;
        QTest::newRow("playback") << Flooded::Playback;
        QTest::newRow("talk") << Flooded::Talk;
    }

    void aFloodForAStuckReceiverIsDropped()
    {
        QFETCH(Flooded, flooded);
        PythonPeer peer;
        QVERIFY(startDevice(peer, "flood"));
        const int login = logIn(peer);
        QVERIFY(login > 0);
        StuckReceiver receiver;
        // Taken before the flood starts, so the growth measured below is what the library keeps
        // while the receiver is stuck.
        const qint64 before = residentBytes();
        int handle = 0;
        OSTREL_FILE_REQUEST file{};
        switch (flooded) {
        case Flooded::Live:
            handle = OSTREL_RealPlay(login, 0, 0);
            QCOMPARE(OSTREL_SetRealDataCallBack_V2(handle, &StuckReceiver::onFrame, &receiver), 1);
            OSTREL_MakeKeyFrame(login, 0, 0);
            break;
        case Flooded::Playback:
            // snprintf cuts the name to the field and terminates it.
            std::snprintf(file.szFileName, sizeof file.szFileName, "/rec/a.h264");
            handle = OSTREL_PlayBackByName(login, &file, &StuckReceiver::onPosition,
                                           &StuckReceiver::onBlock, &receiver);
            break;
        case Flooded::Talk:
            handle = OSTREL_StartVoiceCom_MR(login, &StuckReceiver::onSound, &receiver);
            break;
        }
        QVERIFY(handle > 0);
        // The device closes once it has sent it all, and the library reads it all before.
        const bool ended = waitUntil([&] { return m_events.disconnectsOf(login) == 1; });
        // Measured before release(), while the receiver still holds its first block and the rest
        // of the flood has nowhere to go.
        const qint64 grown = residentBytes() - before;
        // Released before any check can return early, because stopping a stream waits for a
        // callback that is running. The stop calls below would otherwise hang on the stuck
        // receiver.
        receiver.release();
        QVERIFY(ended);
        QCOMPARE(flooded == Flooded::Live       ? OSTREL_StopRealPlay(handle)
                 : flooded == Flooded::Playback ? OSTREL_StopPlayBack(handle)
                                                : OSTREL_StopVoiceCom(handle),
                 1);
        OSTREL_Logout(login);
        // 64 << 20 is 64 MiB. That is well under the 200 MiB the device sends, so most of the
        // flood must have been dropped.
        QVERIFY2(grown < (64 << 20), qPrintable(QString::number(grown >> 20) + " MiB"));
    }

    // A download that brings more than it announced ends as failed; nothing beyond the
    // announced size is written.
    void aDownloadBeyondItsSizeFails()
    {
        PythonPeer peer;
        QVERIFY(startDevice(peer, "flood"));
        const int login = logIn(peer);
        QVERIFY(login > 0);
        OSTREL_FILE_REQUEST request{};
        std::snprintf(request.szFileName, sizeof request.szFileName, "/rec/a.h264");
        const QByteArray target = m_folder.filePath(QStringLiteral("overrun.h264")).toLocal8Bit();
        LastReport report;
        const int download = OSTREL_GetFileByName(login, &request, target.constData(),
                                                  &LastReport::onPosition, &report);
        QVERIFY(download > 0);
        // The download has ended once its latest report is OSTREL_POSITION_END.
        QVERIFY(waitUntil([&] { return report.value == OSTREL_POSITION_END; }));
        // No position report went past 1000, even though the device sent more than it announced.
        QVERIFY2(report.highest <= 1000, qPrintable(QString::number(report.highest)));
        // A failed download leaves no file at its target.
        QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(target)));
        OSTREL_StopGetFile(download);
        QCOMPARE(OSTREL_Logout(login), 1);
    }

    void everyWaitForADeviceEndsWithinTheReceiveTimeout_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<DeviceWait>("wait");
        QTest::addColumn<int>("outcome"); // the error, or the last report of a handle
        // The three answer rows all end with OSTREL_ERR_NOT_CONNECTED: the answer stops, comes one
        // byte a second, or comes 64 KiB every 4.5 s. The last two keep every gap under the 5 s
        // receive time-out, so only the 10 s limit for a whole message can end them.
        QTest::newRow("answer stops after its first bytes")
            << QByteArray("stall-later") << DeviceWait::Answer << int(OSTREL_ERR_NOT_CONNECTED);
        QTest::newRow("answer comes one byte a second")
            << QByteArray("drip-later") << DeviceWait::Answer << int(OSTREL_ERR_NOT_CONNECTED);
        QTest::newRow("answer comes 64 KiB every 4.5 s")
            << QByteArray("pour-later") << DeviceWait::Answer << int(OSTREL_ERR_NOT_CONNECTED);
        // The device reads only 64 KiB every 4 s, so a large send stalls. It fails either with a
        // network error or because the connection has already been given up.
        QTest::newRow("device takes 64 KiB every 4 s")
            << QByteArray("trickle") << DeviceWait::Send << int(OSTREL_ERR_NETWORK);
        // The silent device never answers. Download, upgrade and file transfer must each still
        // end, with a final state reported through their callback.
        QTest::newRow("download gets nothing")
            << QByteArray("silent") << DeviceWait::Download << int(OSTREL_POSITION_END);
        QTest::newRow("upgrade never reported")
            << QByteArray("silent") << DeviceWait::Upgrade << int(OSTREL_UPGRADE_FAILED);
        QTest::newRow("file transfer never reported")
            << QByteArray("silent") << DeviceWait::FileTransfer << int(OSTREL_TRANSFER_BROKEN);
    }

    void everyWaitForADeviceEndsWithinTheReceiveTimeout()
    {
        QFETCH(QByteArray, mode);
        QFETCH(DeviceWait, wait);
        QFETCH(int, outcome);
        PythonPeer peer;
        QVERIFY(startDevice(peer, mode.constData()));
        const int login = logIn(peer);
        QVERIFY(login > 0);
        const QString file = m_folder.filePath(QStringLiteral("payload.bin"));
        // A 256 KiB payload, used as the upgrade file and as the file to transfer.
        QVERIFY(writeFile(file, QByteArray(256 * 1024, 'f')));
        const QByteArray path = file.toLocal8Bit();
        LastReport report;
        QElapsedTimer elapsed;
        // Started before the call, so the bound covers the whole wait.
        elapsed.start();

        switch (wait) {
        case DeviceWait::Answer: {
            std::vector<char> buffer(4096);
            int returned = 0;
            // kCallerWaitMs is far beyond the library's time-out. A return within kGiveUpBoundMs
            // therefore shows that the library gave up by itself.
            QCOMPARE(OSTREL_GetDevConfig(login, 51, -1, buffer.data(), int(buffer.size()),
                                         &returned, kCallerWaitMs),
                     0);
            QCOMPARE(OSTREL_GetLastError(), outcome);
            // The connection is given up: the page hears of it once, and calls fail at once.
            QVERIFY(waitUntil([&] { return m_events.disconnectsOf(login) == 1; }));
            // Once the connection is given up, a new stream on this login is refused at once with
            // the not-connected error.
            QCOMPARE(OSTREL_RealPlay(login, 0, 0), 0);
            QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NOT_CONNECTED));
            break;
        }
        case DeviceWait::Send: {
            // More than the socket buffers of both ends hold.
            const std::vector<char> data(16 << 20, 'c');
            const int result =
                OSTREL_SetDevConfig(login, 52, -1, data.data(), int(data.size()), kCallerWaitMs);
            QVERIFY2(result == outcome || result == OSTREL_ERR_NOT_CONNECTED,
                     qPrintable(QString::number(result)));
            break;
        }
        case DeviceWait::Download: {
            OSTREL_FILE_REQUEST request{};
            std::snprintf(request.szFileName, sizeof request.szFileName, "/rec/a.h264");
            const QByteArray target =
                m_folder.filePath(QStringLiteral("download.h264")).toLocal8Bit();
            QVERIFY(OSTREL_GetFileByName(login, &request, target.constData(),
                                         &LastReport::onPosition, &report) > 0);
            // Waits up to kGiveUpBoundMs for any report from the download.
            QVERIFY(waitUntil([&] { return report.count > 0; }, kGiveUpBoundMs));
            QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(target))); // unfinished: removed
            break;
        }
        case DeviceWait::Upgrade:
            QVERIFY(OSTREL_StartUpgrade(login, path.constData(), OSTREL_UPGRADE_LOCAL_FILE,
                                        &LastReport::onUpgrade, &report) > 0);
            // The upgrade state read inside the callback must come to OSTREL_UPGRADE_FAILED.
            QVERIFY(
                waitUntil([&] { return report.value == OSTREL_UPGRADE_FAILED; }, kGiveUpBoundMs));
            break;
        case DeviceWait::FileTransfer:
            QVERIFY(OSTREL_SendFileDataToDevice(login, path.constData(), &LastReport::onTransfer,
                                                &report) > 0);
            QVERIFY(waitUntil([&] { return report.count > 0; }, kGiveUpBoundMs));
            break;
        }
        // Each of the seven rows must finish within 20 s, far short of the 60 s each call was
        // allowed.
        QVERIFY2(elapsed.elapsed() < kGiveUpBoundMs,
                 qPrintable(QString::number(elapsed.elapsed())));
        // For the rows with a handle, the latest report must be the expected outcome. The answer
        // and send rows were checked above.
        if (wait == DeviceWait::Download || wait == DeviceWait::Upgrade ||
            wait == DeviceWait::FileTransfer)
            QCOMPARE(report.value.load(), outcome);

        // Leaving a device that does not answer takes no longer than the time-out either.
        elapsed.restart();
        // Logging out of a device that no longer answers still returns 1.
        QCOMPARE(OSTREL_Logout(login), 1);
        QVERIFY2(elapsed.elapsed() < kGiveUpBoundMs,
                 qPrintable(QString::number(elapsed.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestOstrelRobustness)
#include "tst_ostrel_robustness.moc"
