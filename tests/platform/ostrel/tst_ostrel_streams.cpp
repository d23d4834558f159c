// Live streams, playback and download against the simulated device program: what the
// callbacks receive, at what pace, and how stopping and removing callbacks behave.
#include <QtTest>

#include <atomic>
#include <thread>

#include "DeviceProgram.h"
#include "LibraryEvents.h"
#include "StreamRecorder.h"
#include "platform/ostrel/Ostrel.h"

namespace {

// Identifies the simulated recorder when logging in and when reading its status.
const QString kRecorder = QStringLiteral("TSTREC0004");

// Zero-fills the request, so every field not set here is 0. The name is copied with snprintf,
// which cuts it to the field and always terminates it.
OSTREL_FILE_REQUEST fileRequest(int channel, const char* name)
{
    OSTREL_FILE_REQUEST request{};
    request.nChannel = channel;
    std::snprintf(request.szFileName, sizeof request.szFileName, "%s", name);
    return request;
}

// Builds a time of day on the single fixed day that the by-time requests use.
OSTREL_TIME at(int hour, int minute, int second)
{
    return OSTREL_TIME{2024, 7, 5, hour, minute, second};
}

// Frames per second between the first and the last of `frames`.
double rateOf(const std::vector<StreamRecorder::Frame>& frames)
{
    // Counts the intervals, not the frames: 26 frames whose arrivals span 1.0 s give 25 / 1.0 = 25
    // frames a second. The result is only meaningful with at least two frames that arrived at
    // different times.
    const double seconds =
        std::chrono::duration<double>(frames.back().arrival - frames.front().arrival).count();
    return (frames.size() - 1) / seconds;
}

// A callback that stays inside for a while, to see whether stopping waits for it.
struct SlowCallback {
    // inside is true while a call runs. callsAfterStop counts calls that begin after the test has
    // set stopped.
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterStop{0};
    std::atomic<bool> stopped{false};

    static int onFrame(int, const OSTREL_FRAME_INFO*, void* user)
    {
        auto* self = static_cast<SlowCallback*>(user);
        if (self->stopped)
            ++self->callsAfterStop;
        self->inside = true;
        // Only the first call sleeps 300 ms. That gives the test time to stop the stream, or
        // remove the callback, while a call is inside.
        if (++self->calls == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        self->inside = false;
        return 1;
    }
};

// Stops its own stream from inside its first call and keeps the result of that stop for the test
// to read.
struct SelfStopping {
    std::atomic<int> calls{0};
    std::atomic<int> stopResult{-1};
    static int onFrame(int handle, const OSTREL_FRAME_INFO*, void* user)
    {
        auto* self = static_cast<SelfStopping*>(user);
        if (++self->calls == 1)
            self->stopResult = OSTREL_StopRealPlay(handle);
        return 1;
    }
};

} // namespace

class TestOstrelStreams : public QObject
{
    Q_OBJECT

private:
    // The simulated device program, started once from recorder4.json. Its status is read as nested
    // values per session and task.
    DeviceProgram m_device;
    LibraryEvents m_events;
    // One log-in shared by every test. It is opened in initTestCase and closed in cleanupTestCase.
    int m_nLogin = 0;
    // Target folder for downloads. It is removed with the test object.
    QTemporaryDir m_downloads;

private slots:
    void initTestCase()
    {
        // The device has to run before anyone can log in, and the events are hooked up before that
        // log-in.
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        QVERIFY(m_events.init());
        m_nLogin = m_device.loginAsAdmin(OSTREL_Login, kRecorder, "secret4");
        QVERIFY(m_nLogin > 0);
    }

    void cleanupTestCase() { OSTREL_Logout(m_nLogin); }

    void liveStreamsArriveAsFrameRecordsAtTheirRate()
    {
        struct Expected {
            int channel, stream, encode, width, height, fps;
        };
        // H.264 and H.265 main and extra streams, all open at the same time.
        const std::vector<Expected> expected{{0, 0, OSTREL_ENCODE_H264, 352, 288, 25},
                                             {1, 0, OSTREL_ENCODE_H265, 352, 288, 25},
                                             {3, 0, OSTREL_ENCODE_H265, 320, 240, 20},
                                             {3, 1, OSTREL_ENCODE_H265, 160, 120, 10},
                                             {2, 1, OSTREL_ENCODE_H264, 176, 144, 10}};
        // One recorder per stream, indexed like expected. The vector is never resized afterwards,
        // so the pointers handed over as user data stay valid.
        std::vector<StreamRecorder> recorders(expected.size());
        std::vector<int> handles;
        for (size_t i = 0; i < expected.size(); ++i) {
            const int handle = OSTREL_RealPlay(m_nLogin, expected[i].channel, expected[i].stream);
            QVERIFY(handle > 0);
            QCOMPARE(OSTREL_SetRealDataCallBack_V2(handle, &StreamRecorder::onFrame, &recorders[i]),
                     1);
            // As the plug-in opens a channel: a key frame at once rather than within a second.
            QCOMPARE(OSTREL_MakeKeyFrame(m_nLogin, expected[i].channel, expected[i].stream), 1);
            handles.push_back(handle);
        }
        // Enough frames for a second and a half of the slowest stream.
        QVERIFY(waitUntil(
            [&] {
                for (size_t i = 0; i < expected.size(); ++i) {
                    // fps * 3 / 2 is computed in whole numbers: 15 frames for a 10 fps stream, 30
                    // for 20 fps and 37 for 25 fps.
                    if (recorders[i].videoFrames().size() < size_t(expected[i].fps * 3 / 2))
                        return false;
                }
                return true;
            },
            20000));
        // All streams are stopped before inspection, so no frames arrive while the checks run.
        for (int handle : handles)
            QCOMPARE(OSTREL_StopRealPlay(handle), 1);

        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            const std::vector<StreamRecorder::Frame> video = recorders[i].videoFrames();
            const StreamRecorder::Frame& first = video.front();
            // Each stream's first video frame must be the key frame requested above, carrying that
            // stream's size, rate and coding.
            QCOMPARE(first.type, int(OSTREL_FRAME_KEY));
            QCOMPARE(first.encode, e.encode);
            QCOMPARE(first.width, e.width);
            QCOMPARE(first.height, e.height);
            QCOMPARE(first.fps, e.fps);
            for (const StreamRecorder::Frame& frame : video) {
                QCOMPARE(frame.blockType, frame.type); // the record says what the block is
                QVERIFY(frame.type == OSTREL_FRAME_KEY || frame.type == OSTREL_FRAME_OTHER);
                QCOMPARE(frame.encode, e.encode);
            }
            const double rate = rateOf(video);
            // The measured rate must lie between 0.7 and 1.4 times the nominal rate, for example
            // between 17.5 and 35 for a 25 fps stream.
            QVERIFY2(rate > e.fps * 0.7 && rate < e.fps * 1.4,
                     qPrintable(QStringLiteral("channel %1: %2 frames a second, not %3")
                                    .arg(e.channel)
                                    .arg(rate)
                                    .arg(e.fps)));
        }
        // Channel 0 has sound: G.711 blocks beside its pictures.
        int audio = 0;
        for (const StreamRecorder::Frame& frame : recorders[0].frames()) {
            if (frame.type == OSTREL_FRAME_AUDIO) {
                QCOMPARE(frame.blockType, int(OSTREL_FRAME_AUDIO));
                QCOMPARE(frame.encode, int(OSTREL_ENCODE_G711A));
                ++audio;
            }
        }
        // More than ten audio blocks arrived over at least 1.5 s of channel 0.
        QVERIFY(audio > 10);
    }

    void framesSentBeforeTheCallbackReachItFromTheirKeyFrame()
    {
        // The device sends as soon as it has answered, before the caller can set a callback on
        // the new handle. Channel 0 sends a key frame every 25 frames: had what came before the
        // callback been dropped up to the next key frame, the callback would stay 25 frames
        // behind the device.
        StreamRecorder recorder;
        const int handle = OSTREL_RealPlay(m_nLogin, 0, 0);
        QVERIFY(handle > 0);
        // The frame count that the device reports for the first task of its first session.
        auto sent = [&] {
            return m_device.status(kRecorder)["sessions"][0]["tasks"][0]["frames"].asInt();
        };
        // Lets the device send at least three frames before any callback is set.
        QVERIFY(waitUntil([&] { return sent() >= 3; }));
        QCOMPARE(OSTREL_SetRealDataCallBack(handle, &StreamRecorder::onBlock, &recorder), 1);
        QVERIFY(waitUntil([&] {
            const int delivered = int(recorder.videoFrames().size());
            // Allows the callback to lag by up to ten frames. That is well under the 25 frames it
            // would lag had the earlier frames been dropped up to the next key frame.
            return delivered >= 3 && delivered + 10 >= sent();
        }));
        QCOMPARE(OSTREL_StopRealPlay(handle), 1);
        // The frames held from before the callback start with their key frame.
        QCOMPARE(recorder.frames().front().type, int(OSTREL_FRAME_KEY));
    }

    void firstFormCarriesTheBlocks()
    {
        StreamRecorder recorder;
        const int handle = OSTREL_RealPlay(m_nLogin, 1, 1);
        QVERIFY(handle > 0);
        // Uses the first callback form, which receives blocks. Each block's type must still match
        // the type recorded for it.
        QCOMPARE(OSTREL_SetRealDataCallBack(handle, &StreamRecorder::onBlock, &recorder), 1);
        QVERIFY(waitUntil([&] { return recorder.count() >= 5; }));
        QCOMPARE(OSTREL_StopRealPlay(handle), 1);
        for (const StreamRecorder::Frame& frame : recorder.frames())
            QCOMPARE(frame.blockType, frame.type);
    }

    void streamRequestForcesAKeyFrame()
    {
        // Channel 0 sends a key frame every 25 frames; after a request one comes at once.
        StreamRecorder recorder;
        auto requests = [&] {
            // The number of key-frame requests the device has seen. It counts across all tests, so
            // only the change during this test is compared.
            return m_device.status(kRecorder)["sessions"][0]["keyFrameRequests"].asInt();
        };
        const int requestsBefore = requests();
        const int handle = OSTREL_RealPlay(m_nLogin, 0, 0);
        QVERIFY(handle > 0);
        QCOMPARE(OSTREL_SetRealDataCallBack_V2(handle, &StreamRecorder::onFrame, &recorder), 1);
        QVERIFY(waitUntil([&] { return recorder.videoFrames().size() >= 3; }));
        const size_t before = recorder.videoFrames().size();
        QCOMPARE(OSTREL_MakeKeyFrame(m_nLogin, 0, 0), 1);
        // Eight more frames give the window in which the forced key frame has to appear.
        QVERIFY(waitUntil([&] { return recorder.videoFrames().size() >= before + 8; }));
        QCOMPARE(OSTREL_StopRealPlay(handle), 1);
        const std::vector<StreamRecorder::Frame> video = recorder.videoFrames();
        size_t key = before;
        // Searches the eight frames that follow the request for a key frame.
        while (video[key].type != OSTREL_FRAME_KEY && key < before + 8)
            ++key;
        QVERIFY2(key < before + 8, "no key frame soon after the request");
        // Exactly one new request, which shows that opening the stream and setting the callback
        // sent none.
        QCOMPARE(requests(), requestsBefore + 1);
    }

    void stoppingWaitsForARunningCallback_data()
    {
        QTest::addColumn<bool>("removeCallbackOnly");
        QTest::newRow("stop") << false;
        QTest::newRow("remove the callback") << true;
    }

    void stoppingWaitsForARunningCallback()
    {
        QFETCH(bool, removeCallbackOnly);
        SlowCallback callback;
        const int handle = OSTREL_RealPlay(m_nLogin, 1, 0);
        QVERIFY(handle > 0);
        QCOMPARE(OSTREL_SetRealDataCallBack_V2(handle, &SlowCallback::onFrame, &callback), 1);
        // Waits until the first, slow call is running.
        QVERIFY(waitUntil([&] { return callback.inside.load(); }));
        if (removeCallbackOnly) {
            // Removing the callback returns 1. Removing it a second time finds nothing and returns
            // 0.
            QCOMPARE(OSTREL_DelRealDataCallBack_V2(handle, &SlowCallback::onFrame, &callback), 1);
            QCOMPARE(OSTREL_DelRealDataCallBack_V2(handle, &SlowCallback::onFrame, &callback), 0);
        } else {
            QCOMPARE(OSTREL_StopRealPlay(handle), 1);
        }
        callback.stopped = true;
        // Checked right after stop or removal returned: a call still inside would mean it did not
        // wait for the running callback.
        QVERIFY(!callback.inside);
        if (removeCallbackOnly)
            QCOMPARE(OSTREL_StopRealPlay(handle), 1);
        // No call began after the stop or the removal had returned.
        QCOMPARE(callback.callsAfterStop.load(), 0);
    }

    void aCallbackMayStopItsOwnStream()
    {
        SelfStopping callback;
        const int handle = OSTREL_RealPlay(m_nLogin, 2, 0);
        QVERIFY(handle > 0);
        QCOMPARE(OSTREL_SetRealDataCallBack_V2(handle, &SelfStopping::onFrame, &callback), 1);
        // The stop made from inside the callback returns 1, and no second frame follows it.
        QVERIFY(waitUntil([&] { return callback.stopResult.load() == 1; }));
        QCOMPARE(callback.calls.load(), 1);
        // The handle is already gone, so stopping it again returns 0.
        QCOMPARE(OSTREL_StopRealPlay(handle), 0);
    }

    void unknownChannelsAreRefused()
    {
        // Channel 4 is refused with a parameter error, and so is stream index 2 on a channel that
        // exists.
        QCOMPARE(OSTREL_RealPlay(m_nLogin, 4, 0), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_PARAMETER));
        QCOMPARE(OSTREL_RealPlay(m_nLogin, 0, 2), 0);
    }

    void playbackByNameDeliversTheRecordingAndItsEnd()
    {
        StreamRecorder recorder;
        const OSTREL_FILE_REQUEST file = fileRequest(0, "/rec/ch0/a.h264");
        const int handle = OSTREL_PlayBackByName(m_nLogin, &file, &StreamRecorder::onPosition,
                                                 &StreamRecorder::onBlock, &recorder);
        QVERIFY(handle > 0);
        // Playing fast at 4 shortens the wait for the end.
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_FAST, 4), 1);
        QVERIFY(waitUntil([&] { return recorder.ends() == 1; }));
        const std::vector<StreamRecorder::Frame> frames = recorder.frames();
        // Two seconds of 25 fps frames, 50 in all.
        QCOMPARE(frames.size(), size_t(2 * 25));
        QCOMPARE(frames.front().type, int(OSTREL_FRAME_KEY));
        for (const StreamRecorder::Frame& frame : frames)
            QCOMPARE(frame.blockType, frame.type);
        const std::vector<StreamRecorder::Position> positions = recorder.positions();
        // There is a single position report, and its total equals the bytes the recorder received.
        QCOMPARE(positions.size(), size_t(1));
        QCOMPARE(positions[0].total, recorder.bytes());
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_PAUSE, 0), 0); // it has ended
        QCOMPARE(OSTREL_StopPlayBack(handle), 1);
    }

    void playbackByTimeJoinsTheRecordingsOfTheRange_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<int>("frames");
        // With file type 0, three recordings of 25 frames each fall into the range. Type 2 selects
        // only one of them.
        QTest::newRow("all") << 0 << 3 * 25;
        QTest::newRow("alarm recordings") << 2 << 25;
    }

    void playbackByTimeJoinsTheRecordingsOfTheRange()
    {
        QFETCH(int, fileType);
        QFETCH(int, frames);
        StreamRecorder recorder;
        OSTREL_TIME_REQUEST request{};
        request.nChannel = 0;
        request.nFileType = fileType;
        request.begin = at(7, 59, 0);
        request.end = at(8, 30, 0);
        const int handle = OSTREL_PlayBackByTimeEx(m_nLogin, &request, &StreamRecorder::onBlock,
                                                   &StreamRecorder::onPosition, &recorder);
        QVERIFY(handle > 0);
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_FAST, 4), 1);
        QVERIFY(waitUntil([&] { return recorder.ends() == 1; }));
        QCOMPARE(recorder.count(), size_t(frames));
        QCOMPARE(OSTREL_StopPlayBack(handle), 1);
    }

    void playbackControlsReachTheDevice()
    {
        StreamRecorder recorder;
        const OSTREL_FILE_REQUEST file = fileRequest(2, "/rec/ch2/long.h264");
        const int handle = OSTREL_PlayBackByName(m_nLogin, &file, &StreamRecorder::onPosition,
                                                 &StreamRecorder::onBlock, &recorder);
        QVERIFY(handle > 0);
        // Reads the first task of the first session on the device, which is this playback.
        auto playback = [&] { return m_device.status(kRecorder)["sessions"][0]["tasks"][0]; };
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_PAUSE, 0), 1);
        QVERIFY(playback()["paused"].asBool());
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_SEEK, 60), 1);
        // After a seek to 60 the device reports 600 as sent.
        QCOMPARE(playback()["sent"].asInt(), 600);
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_SLOW, 2), 1);
        // Playing slow at 2 sets the device's speed to 0.25.
        QCOMPARE(playback()["speed"].asDouble(), 0.25);
        // Refused: fast at 5, a seek to 120 and the unknown command 9.
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_FAST, 5), 0);
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_SEEK, 120), 0);
        QCOMPARE(OSTREL_PlayBackControl(handle, 9, 0), 0);
        QCOMPARE(OSTREL_PlayBackControl(handle, OSTREL_PLAY_RESUME, 0), 1);
        QVERIFY(waitUntil([&] { return recorder.count() > 0; }));
        QCOMPARE(OSTREL_StopPlayBack(handle), 1);
        QCOMPARE(recorder.frames().front().type, int(OSTREL_FRAME_KEY));
        QCOMPARE(recorder.ends(), 0);
        // Stopping removed the task on the device, and no end was reported because the playback
        // was stopped first.
        QCOMPARE(m_device.status(kRecorder)["sessions"][0]["tasks"].size(), 0u);
    }

    void missingRecordingsAreRefused()
    {
        StreamRecorder recorder;
        const OSTREL_FILE_REQUEST file = fileRequest(0, "/rec/none.h264");
        QCOMPARE(OSTREL_PlayBackByName(m_nLogin, &file, &StreamRecorder::onPosition,
                                       &StreamRecorder::onBlock, &recorder),
                 0);
        // Playback and download of a missing recording are both refused, and the download creates
        // no file.
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NO_FILE));
        QCOMPARE(OSTREL_GetFileByName(m_nLogin, &file,
                                      qPrintable(m_downloads.filePath("none.h264")),
                                      &StreamRecorder::onPosition, &recorder),
                 0);
        QVERIFY(!QFile::exists(m_downloads.filePath("none.h264")));
    }

    void downloadWritesTheFileAndReportsItsEnd_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("recording")
            << 2 << QByteArray("/rec/ch2/long.h264") << QByteArray("\x00\x00\x01\xFC", 4);
        QTest::newRow("picture") << 1 << QByteArray("/rec/ch1/snap.jpg")
                                 << QByteArray("\xFF\xD8", 2);
    }

    void downloadWritesTheFileAndReportsItsEnd()
    {
        QFETCH(int, channel);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, start);
        StreamRecorder recorder;
        const QString path = m_downloads.filePath(QString::number(channel));
        const OSTREL_FILE_REQUEST file = fileRequest(channel, name.constData());
        const int handle =
            OSTREL_GetFileByName(m_nLogin, &file, QFile::encodeName(path).constData(),
                                 &StreamRecorder::onPosition, &recorder);
        QVERIFY(handle > 0);
        QVERIFY(waitUntil([&] { return recorder.ends() == 1; }));
        const std::vector<StreamRecorder::Position> positions = recorder.positions();
        // At least one progress report plus the closing one.
        QVERIFY(positions.size() >= 2);
        const int total = positions.back().total;
        QVERIFY(total > 0);
        // Every report except the last has the same total and a current value from 1 to total that
        // never decreases.
        for (size_t i = 0; i + 1 < positions.size(); ++i) {
            QCOMPARE(positions[i].total, total);
            QVERIFY(positions[i].current > 0 && positions[i].current <= total);
            QVERIFY(i == 0 || positions[i].current >= positions[i - 1].current);
        }
        // The last progress report before the closing one reaches the total.
        QCOMPARE(positions[positions.size() - 2].current, total);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.size(), qint64(total));
        QVERIFY(written.read(start.size()) == start);
        QCOMPARE(OSTREL_StopGetFile(handle), 1);
        QVERIFY(QFile::exists(path)); // a finished download stays
    }

    void downloadIntoAFolderThatIsMissingIsRefused()
    {
        StreamRecorder recorder;
        const OSTREL_FILE_REQUEST file = fileRequest(0, "/rec/ch0/a.h264");
        QCOMPARE(OSTREL_GetFileByName(m_nLogin, &file,
                                      qPrintable(m_downloads.filePath("missing/a.h264")),
                                      &StreamRecorder::onPosition, &recorder),
                 0);
        // Refused with OSTREL_ERR_NO_FILE before anything is asked of the device, which has no
        // task afterwards.
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NO_FILE));
        QCOMPARE(m_device.status(kRecorder)["sessions"][0]["tasks"].size(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestOstrelStreams)
#include "tst_ostrel_streams.moc"
