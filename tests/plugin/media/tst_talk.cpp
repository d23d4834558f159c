// Two-way talk with the simulated devices, which send every audio block straight back, over a
// stand-in sound card: who may talk, the microphone's way to the device and back to port 499,
// and the alarm sound with its failures.
#include <QtTest>

#include "PluginTestLog.h"
#include "StandinAudio.h"
#include "TalkTestKit.h"
#include "platform/ostrel/OstrelLoader.h"
#include "platform/pictor/Pictor.h"
#include "plugin/media/CTalk.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/platform/ostrel/OstrelLibrary.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchBin.h"

using namespace TalkTestKit;

namespace {

// Channel 0 of the recorder talks, its other channels do not; the recorder itself talks, the
// camera does not.
const QString kRecorder = QStringLiteral("TSTREC0004");
const QString kCamera = QStringLiteral("TSTCAM0001");
// Bytes per alarm-sound block. The file is padded with silence to a multiple of this: 200 bytes
// plus 120 of silence make 320, which is two blocks.
constexpr int kAlarmBlock = 160;

// What the microphone's samples sound like after the way through G.711 A-law.
std::vector<int16_t> throughALaw(const std::vector<int16_t>& samples)
{
    // The round trip applies the same quantisation the talk path does, so the played samples can
    // be compared exactly.
    return decodeALaw(encodeALaw(samples));
}

} // namespace

class TestTalk : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Folder that loadOstrelLibrary puts the device library into.
    ScratchBin m_bin;
    DeviceProgram m_device;
    // Login ids for the two devices, 0 until initTestCase logs in.
    int m_nRecorder = 0;
    int m_nCamera = 0;

    // A session with the device that `loginId` belongs to.
    std::unique_ptr<CTalk> talk(int loginId)
    {
        // Value-initialised, so only the login id is set and every other field is zero.
        DEV_SESSION_INFO device{};
        device.lLoginID = loginId;
        auto session = std::make_unique<CTalk>();
        session->SetDeviceInfo(device);
        return session;
    }

    // Running talk tasks that the device program reports for one serial. The tests read "channel",
    // "blocks" and "rejected" from each entry.
    Json::Value talks(const QString& serial) { return talkTasks(m_device, serial); }

    void writeAlarmSound(const QByteArray& content)
    {
        // The alarm sound lives under the application folder set in initTestCase, at
        // Sound/AlarmSound.wav.
        QVERIFY(QDir().mkpath(m_folder.filePath("Sound")));
        QFile file(m_folder.filePath("Sound/AlarmSound.wav"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid() && m_bin.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        OstrelLoader& ostrel = OstrelLoader::instance();
        QVERIFY(loadOstrelLibrary(m_bin));
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        // Initialised only after the library is loaded and the device program runs, so the logins
        // can follow.
        QCOMPARE(ostrel.OSTREL_Init(nullptr, nullptr), 1);
        m_nRecorder = m_device.loginAsAdmin(ostrel.OSTREL_Login, kRecorder, "secret4");
        m_nCamera = m_device.loginAsAdmin(ostrel.OSTREL_Login, kCamera, "camera1");
        QVERIFY(m_nRecorder > 0 && m_nCamera > 0);
    }

    void cleanupTestCase()
    {
        OstrelLoader::instance().OSTREL_Logout(m_nRecorder);
        OstrelLoader::instance().OSTREL_Logout(m_nCamera);
    }

    void cleanup()
    {
        // Each test must end with no talk task on either device and port 499 free. The alarm file
        // is removed too, so the next test starts clean.
        QVERIFY(waitUntil([&] { return talks(kRecorder).empty() && talks(kCamera).empty(); }));
        QVERIFY(portIsFree(CTalk::kTalkPort));
        QFile::remove(m_folder.filePath("Sound/AlarmSound.wav"));
    }

    void whoMayTalk_data()
    {
        // -1 asks for any channel, and -3 calls TalkDevice in place of TalkChannel.
        QTest::addColumn<int>("channel"); // -3: the device itself
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("talks");
        QTest::newRow("any channel") << -1 << false << true;
        QTest::newRow("channel 0") << 0 << false << true;
        QTest::newRow("channel 1") << 1 << false << false;
        // Channel 119 is asked and refused, whereas 120 and -2 are never asked (see
        // channelsOutOfRangeAskNothing).
        QTest::newRow("channel 119") << 119 << false << false;
        QTest::newRow("the recorder") << -3 << false << true;
        QTest::newRow("the camera") << -3 << true << false;
    }

    void whoMayTalk()
    {
        QFETCH(int, channel);
        QFETCH(bool, camera);
        QFETCH(bool, talks);
        StandinAudio audio;
        std::unique_ptr<CTalk> session = talk(camera ? m_nCamera : m_nRecorder);
        QCOMPARE(channel == -3 ? session->TalkDevice() : session->TalkChannel(channel), talks);
        const Json::Value running = this->talks(camera ? kCamera : kRecorder);
        // An accepted talk shows as exactly one task on the device, and a refused one as none.
        QCOMPARE(int(running.size()), talks ? 1 : 0);
        if (talks && channel != -3)
            QCOMPARE(running[0]["channel"].asInt(), channel);
        // StopTalk returns 1 even after a refused start, as long as a login id is set.
        QCOMPARE(session->StopTalk(), 1);
    }

    void channelsOutOfRangeAskNothing_data()
    {
        QTest::addColumn<int>("channel");
        QTest::newRow("120") << 120;
        QTest::newRow("-2") << -2;
    }

    void channelsOutOfRangeAskNothing()
    {
        QFETCH(int, channel);
        StandinAudio audio;
        // The device answers the next ability question with a failure: it stays unasked.
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 chnability -10009").arg(kRecorder)).isNull());
        // The out-of-range channel fails without asking the device, so the armed failure is still
        // waiting.
        QVERIFY(!talk(m_nRecorder)->TalkChannel(channel));
        // This ask hits the armed failure.
        QVERIFY(!talk(m_nRecorder)->TalkChannel(0));
        std::unique_ptr<CTalk> session = talk(m_nRecorder);
        // The failure was used up by the previous ask, so channel 0 now talks.
        QVERIFY(session->TalkChannel(0));
        session->StopTalk();
    }

    void failedStartsLeaveNothingOpen_data()
    {
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("input");
        QTest::addColumn<QString>("failure"); // an operation the device fails
        QTest::newRow("no sound output") << false << true << QString();
        QTest::newRow("no microphone") << true << false << QString();
        QTest::newRow("device refuses the talk") << true << true << QStringLiteral("talk");
        QTest::newRow("configuration unreadable") << true << true << QStringLiteral("getconfig");
    }

    void failedStartsLeaveNothingOpen()
    {
        QFETCH(bool, output);
        QFETCH(bool, input);
        QFETCH(QString, failure);
        StandinAudio audio({output, input});
        if (!failure.isEmpty())
            QVERIFY(!m_device.control(QStringLiteral("fail %1 %2 -10009").arg(kRecorder, failure))
                         .isNull());
        QVERIFY(!talk(m_nRecorder)->TalkDevice());
        if (failure.isEmpty())
            QVERIFY(!talk(m_nRecorder)->TalkChannel(0));
        // Nothing may stay open after the failure: no capture, no task on the device and port 499
        // free.
        QVERIFY(!audio.capturing());
        QVERIFY(talks(kRecorder).empty());
        QVERIFY(portIsFree(CTalk::kTalkPort));
    }

    void theMicrophoneComesBackFromTheDevice_data()
    {
        QTest::addColumn<bool>("highRate");
        QTest::addColumn<int>("rate");
        QTest::newRow("8000 Hz") << false << 8000;
        QTest::newRow("16000 Hz") << true << 16000;
    }

    void theMicrophoneComesBackFromTheDevice()
    {
        QFETCH(bool, highRate);
        QFETCH(int, rate);
        StandinAudio audio;
        std::unique_ptr<CTalk> session = talk(m_nRecorder);
        // High rate makes the microphone capture at 16000 Hz in place of 8000 Hz.
        session->SetHighSampleRate(highRate);
        QVERIFY(session->TalkDevice());
        QCOMPARE(audio.captureRate(), rate);
        // Capture blocks hold 640 samples at either rate.
        QCOMPARE(audio.captureBlockSamples(), 640);

        // Five capture blocks of 640 samples, which is why the echo task must count 5 blocks.
        const std::vector<int16_t> samples = toneSamples(5 * 640);
        audio.speak(samples);
        QVERIFY(waitUntil([&] { return audio.played().size() >= samples.size(); }));
        // Exact equality shows the microphone samples went out as A-law and the echoed A-law was
        // decoded unchanged.
        QCOMPARE(audio.played(), throughALaw(samples));
        // The rate code of every block told port 499 the rate.
        QCOMPARE(audio.playedRate(), rate);
        const Json::Value echo = talks(kRecorder)[0];
        QCOMPARE(echo["blocks"].asInt(), 5);
        QCOMPARE(echo["rejected"].asInt(), 0);

        QCOMPARE(session->StopTalk(), 1);
        QVERIFY(!audio.capturing());
        // A second StopTalk also returns 1.
        QCOMPARE(session->StopTalk(), 1);
    }

    void stoppingWithoutALogin()
    {
        CTalk session;
        // A session without login info returns 0 from StopTalk.
        QCOMPARE(session.StopTalk(), 0);
    }

    void theAlarmSoundGoesOutInALoop_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("silence"); // bytes of A-law silence after the file's last
        // 200 bytes pad to 320 with 120 bytes of silence, 320 needs none, and 60 pad to 160 with
        // 100.
        QTest::newRow("short last block") << 200 << 120;
        QTest::newRow("whole blocks only") << 320 << 0;
        QTest::newRow("shorter than a block") << 60 << 100;
    }

    // The file's blocks in order, the last one filled up with silence, then the first again.
    void theAlarmSoundGoesOutInALoop()
    {
        QFETCH(int, size);
        QFETCH(int, silence);
        QByteArray sound;
        for (int i = 0; i < size; ++i)
            sound.append(char(i * 13 + 1));
        writeAlarmSound(sound);
        StandinAudio audio;
        std::unique_ptr<CTalk> session = talk(m_nRecorder);
        session->SetAlarmSoundMode(true);
        session->SetSendInterval(5);
        QVERIFY(session->TalkDevice());
        QCOMPARE(session->Status(), CTalk::kStatusRunning);
        // Alarm mode does not open the microphone.
        QVERIFY(!audio.capturing());

        const QByteArray loop = sound + QByteArray(silence, char(0xD5));
        QCOMPARE(loop.size() % kAlarmBlock, 0);
        // Two whole passes, so the check covers the padded last block being followed by the first
        // block again.
        const QByteArray expected = loop + loop;
        QVERIFY(waitUntil([&] { return audio.played().size() >= size_t(expected.size()); }));
        const std::vector<int16_t> played = audio.played();
        QCOMPARE(std::vector<int16_t>(played.begin(), played.begin() + expected.size()),
                 decodeALaw(expected));
        // The alarm sound is played at 8000 Hz.
        QCOMPARE(audio.playedRate(), 8000);

        QCOMPARE(session->StopTalk(), 1);
        // Stopping does not reset the status: it keeps the last state of the task.
        QCOMPARE(session->Status(), CTalk::kStatusRunning);
    }

    void aLongSendIntervalDoesNotHoldUpTheStop()
    {
        writeAlarmSound(QByteArray(1000, 'a'));
        StandinAudio audio;
        std::unique_ptr<CTalk> session = talk(m_nRecorder);
        session->SetAlarmSoundMode(true);
        // A send interval of an hour. StopTalk must still return within kTestWaitMs, so the stop
        // does not wait out the interval.
        session->SetSendInterval(3600 * 1000);
        QVERIFY(session->TalkDevice());
        QVERIFY(waitUntil([&] { return !audio.played().empty(); }));
        QElapsedTimer stopping;
        stopping.start();
        QCOMPARE(session->StopTalk(), 1);
        QVERIFY(stopping.elapsed() < kTestWaitMs);
    }

    void alarmSoundFailures_data()
    {
        // "missing" writes no file, "folder" puts a folder where the file should be, and "dropped"
        // has the device cut the connection once sound is playing.
        QTest::addColumn<QString>("sound"); // "missing", "folder" or "dropped"
        QTest::addColumn<int>("status");
        QTest::newRow("file missing") << "missing" << CTalk::kStatusFileMissing;
        QTest::newRow("file unreadable") << "folder" << CTalk::kStatusFileUnreadable;
        QTest::newRow("device gone") << "dropped" << CTalk::kStatusSendFailed;
    }

    // Last: a device that drops the connection ends the recorder's log-in.
    void alarmSoundFailures()
    {
        QFETCH(QString, sound);
        QFETCH(int, status);
        if (sound == "folder")
            QVERIFY(QDir().mkpath(m_folder.filePath("Sound/AlarmSound.wav")));
        if (sound == "dropped")
            writeAlarmSound(QByteArray(1000, 'a'));
        StandinAudio audio;
        std::unique_ptr<CTalk> session = talk(m_nRecorder);
        session->SetAlarmSoundMode(true);
        session->SetSendInterval(5);
        // TalkDevice succeeds in every row: the failure only shows later, in Status.
        QVERIFY(session->TalkDevice());
        if (sound == "dropped") {
            QVERIFY(waitUntil([&] { return !audio.played().empty(); }));
            QVERIFY(!m_device.control(QStringLiteral("drop %1").arg(kRecorder)).isNull());
        }
        // The task gives up by itself and lets port 499 go.
        QVERIFY(waitUntil([&] { return session->Status() == status; }));
        QVERIFY(waitUntil([&] { return portIsFree(CTalk::kTalkPort); }));
        QCOMPARE(session->StopTalk(), 1);
        // The failure status survives StopTalk.
        QCOMPARE(session->Status(), status);
        // Removes the folder made in the "folder" row. In the other rows there is no folder here,
        // and cleanup removes the file.
        QDir(m_folder.filePath("Sound/AlarmSound.wav")).removeRecursively();
    }
};

QTEST_MAIN(TestTalk)
#include "tst_talk.moc"
