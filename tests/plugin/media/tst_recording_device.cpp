/*
 * Checks that live channels of the simulated recorder are recorded into MP4 files. initTestCase
 * must run first: it sets up the log and application folder under the temporary folder, sets SDK
 * info and a session id, starts the device program and logs in. The recording test then opens
 * decode channels 0 and 1 and starts a recording on each. It subscribes a LiveChannel callback to
 * each real-time stream, which feeds every block into its channel and counts frames. Once each
 * channel has 40 video frames, the test stops everything and inspects the folder and each file
 * with Mp4Probe and MediaFixture.
 */
#include <atomic>
#include <memory>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "Mp4Probe.h"
#include "platform/ostrel/Ostrel.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/media/CDecodeChannel.h"
#include "plugin/media/LocalInfo.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/platform/ostrel/LibraryEvents.h"
#include "tests/platform/pictor/MediaFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

// Serial that loginAsAdmin logs in with, using the password secret4.
const QString kRecorder = QStringLiteral("TSTREC0004");
// Picture size that both recorded video streams must report in Mp4Probe.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// Minimum video frames per channel before stopping. More can arrive until StopRealPlay, which is
// why the checks compare against the counters and not this constant.
constexpr int kFramesToRecord = 40;

// A live channel as the live view feeds it: every block of the device library's data callback
// goes into the decode channel with its frame record.
struct LiveChannel {
    std::unique_ptr<CDecodeChannel> channel;
    // Atomic so the test thread can read the counters in waitUntil while the callback increments
    // them.
    std::atomic<int> videoFrames{0};
    std::atomic<int> audioFrames{0};

    // The first argument (the play handle) is ignored. user is the LiveChannel registered with
    // this handle in OSTREL_SetRealDataCallBack_V2.
    static int onFrame(int, const OSTREL_FRAME_INFO* frame, void* user)
    {
        auto* self = static_cast<LiveChannel*>(user);
        self->channel->InputData(frame->pData, frame->nLength, frame);
        // Audio blocks are counted apart, so only video frames count towards kFramesToRecord and
        // the packet checks.
        if (frame->nFrameType == OSTREL_FRAME_AUDIO)
            ++self->audioFrames;
        else
            ++self->videoFrames;
        return 1;
    }
};

} // namespace

// Recordings of live channels of the simulated recorder, with the frame records the device
// library really hands over: an H.264 channel (with sound) remuxed after the fact and an H.265
// channel written as the frames come.
class TestRecordingDevice : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    DeviceProgram m_device;
    LibraryEvents m_events;
    // Login id, 0 until initTestCase logs in. cleanupTestCase logs it out.
    int m_nLogin = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        LightWeightLog::initInstance(m_dir.path());
        LocalSettings::setApplicationFolder(m_dir.path());
        CDataCenter::getInstance()->InitSDKInfo(
            QStringLiteral("{\"MainType\":35,\"OemID\":\"O61\"}"));
        // The test requires InitSDKInfo to derive oem code 2 from this JSON before anything is
        // recorded.
        QCOMPARE(CDataCenter::getInstance()->oemCode(), 2);
        CDataCenter::getInstance()->setSessionId(3);
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        QVERIFY(m_events.init());
        m_nLogin = m_device.loginAsAdmin(OSTREL_Login, kRecorder, "secret4");
        QVERIFY(m_nLogin > 0);
    }

    void cleanupTestCase() { OSTREL_Logout(m_nLogin); }

    void liveChannelsRecordIntoMp4Files()
    {
        const QString folder = m_dir.filePath("Record");
        struct Recorded {
            int channel;
            const char* extension;
            const char* codec;
        };
        // Channel 0 is started under a .h264 name and channel 1 under a .h265 name, with the codec
        // name the probe must report for each.
        const Recorded recorded[] = {{0, ".h264", "h264"}, {1, ".h265", "hevc"}};
        LiveChannel live[2];
        int handles[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const int channel = recorded[i].channel;
            // The decode channel's port number equals the device channel number.
            live[i].channel = std::make_unique<CDecodeChannel>(channel);
            QVERIFY(live[i].channel->Open(0));
            QVERIFY(live[i].channel->StartPreview());
            // For channel 0 this gives "<Record>\01_20240705_080000.h264": channel + 1 is
            // zero-padded to two digits, and a backslash separates the folder.
            const QString name = QStringLiteral("%1\\%2_20240705_080000%3")
                                     .arg(folder)
                                     .arg(channel + 1, 2, 10, QLatin1Char('0'))
                                     .arg(recorded[i].extension);
            // The recording starts before the real-time stream, so the first delivered frames
            // already go into it.
            QVERIFY(live[i].channel->StartRecord(QFile::encodeName(name), 0));
            handles[i] = OSTREL_RealPlay(m_nLogin, channel, OSTREL_STREAM_MAIN);
            QVERIFY(handles[i] > 0);
            QCOMPARE(OSTREL_SetRealDataCallBack_V2(handles[i], &LiveChannel::onFrame, &live[i]), 1);
            // A key frame is requested right after the callback is in place.
            QCOMPARE(OSTREL_MakeKeyFrame(m_nLogin, channel, OSTREL_STREAM_MAIN), 1);
        }
        QVERIFY(waitUntil([&] {
            return live[0].videoFrames >= kFramesToRecord && live[1].videoFrames >= kFramesToRecord;
        }));
        // The streams end first, so that every frame handed over is in the recording.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(OSTREL_StopRealPlay(handles[i]), 1);
            QCOMPARE(live[i].channel->StopRecord(), 1);
        }
        // Channel 0 must really have received sound, even though its file must hold only one
        // stream.
        QVERIFY(live[0].audioFrames > 0);
        // Both channels are destroyed before the folder is inspected.
        live[0].channel.reset();
        live[1].channel.reset();

        // Only the two .mp4 names may remain: the .h264 and .h265 names given to StartRecord must
        // not be left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 (QStringList{"01_20240705_080000.mp4", "02_20240705_080000.mp4"}));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("Temp3")));
        for (int i = 0; i < 2; ++i) {
            const QString file = QDir(folder).filePath(
                QStringLiteral("%1_20240705_080000.mp4").arg(i + 1, 2, 10, QLatin1Char('0')));
            const QList<Mp4Probe::Stream> streams = Mp4Probe::streams(file);
            // Exactly one stream, even for channel 0, which received audio blocks.
            QCOMPARE(streams.size(), 1);
            QCOMPARE(streams[0].codec, QString::fromLatin1(recorded[i].codec));
            QCOMPARE(streams[0].width, kWidth);
            QCOMPARE(streams[0].height, kHeight);
            // Every video frame handed over, including those after the fortieth, must be a packet
            // in the file.
            QCOMPARE(streams[0].packets, int(live[i].videoFrames));
            QCOMPARE(int(MediaFixture::referencePictures(file, kWidth, kHeight).size()),
                     int(live[i].videoFrames));
        }
    }
};

QTEST_MAIN(TestRecordingDevice)
#include "tst_recording_device.moc"
