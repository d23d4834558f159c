// The custom alarm voice over a stand-in sound card: recording up to the limit with its
// events, stopping, write failures, and the test playback on port 499.
#include <QtTest>

#include "PluginTestLog.h"
#include "StandinAudio.h"
#include "TalkTestKit.h"
#include "platform/pictor/Pictor.h"
#include "plugin/media/VoiceCustom.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PageMessages.h"

using namespace TalkTestKit;

namespace {

// Samples per captured block; the file holds one byte per sample, so a block is also 320 bytes of
// file.
constexpr int kBlockSamples = 320;
// The recording limit in blocks: 40960 / 320 = 128, that is 40960 samples at either rate.
constexpr int kLimitBlocks = 40960 / kBlockSamples;

} // namespace

class TestVoiceCustom : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // The JSON texts of VoiceRecordTime, appended in arrival order by the queued connection made
    // in initTestCase.
    QStringList m_events;
    // The shared instance from getInstance outlives each test, so every test must leave it idle;
    // cleanup checks this.
    VoiceCustom* m_pVoice = nullptr;

    QString voiceFile() const { return VoiceCustom::filePath(); }

    // A missing or unreadable file gives an empty array, which the tests use as "empty".
    QByteArray voiceBytes() const
    {
        QFile file(voiceFile());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // Removing first replaces a symbolic link left behind, such as the /dev/full one, with a
    // regular file instead of writing through it.
    void writeVoice(const QByteArray& bytes)
    {
        QFile::remove(voiceFile());
        QFile file(voiceFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Drops the events sent so far, also those still queued.
    void forgetEvents()
    {
        // Delivers queued VoiceRecordTime signals first, so events sent during the previous test
        // are not appended after the clear.
        QCoreApplication::processEvents();
        m_events.clear();
    }

    // Only the latest event is checked, so earlier events of any kind neither satisfy nor block
    // the wait.
    bool waitForEvent(int subEvent)
    {
        return waitUntil([&] {
            return !m_events.isEmpty() &&
                   jsonObject(m_events.last()).value("SubEvent").toInt() == subEvent;
        });
    }

    // Records past the limit and checks what the recording keeps and reports.
    void recordUpToTheLimit(StandinAudio& audio, int rate)
    {
        QCOMPARE(m_pVoice->StartRecordVoice(), 0);
        // The capture rate follows SetHighSampleRate, while the block size stays 320 samples at
        // both rates.
        QCOMPARE(audio.captureRate(), rate);
        QCOMPARE(audio.captureBlockSamples(), kBlockSamples);

        // Blocks past the limit arrive before the microphone stops; they are not recorded.
        const std::vector<int16_t> samples = toneSamples((kLimitBlocks + 2) * kBlockSamples);
        audio.speak(samples);
        // 128 events, with 130 blocks spoken: capture must also have stopped by itself, without
        // StopRecordVoice.
        QVERIFY(waitUntil([&] { return m_events.size() == kLimitBlocks && !audio.capturing(); }));
        QCOMPARE(m_pVoice->state(), int(VoiceCustom::kIdle));
        QCOMPARE(jsonObject(m_events.first()),
                 jsonObject(R"({"MainEvent":6,"SubEvent":0,"Ret":100,"Pos":4})"));
        // Index 126, the next to last event, is still SubEvent 0, so only the final event carries
        // SubEvent 1.
        QCOMPARE(jsonObject(m_events.at(kLimitBlocks - 2)).value("SubEvent").toInt(), 0);
        QCOMPARE(jsonObject(m_events.last()),
                 jsonObject(R"({"MainEvent":6,"SubEvent":1,"Ret":100,"Pos":0})"));
        // Exactly the first 128 × 320 = 40960 samples, A-law encoded; the two extra blocks leave
        // no trace in the file.
        const std::vector<int16_t> kept(samples.begin(), samples.begin() + 40960);
        QCOMPARE(voiceBytes(), encodeALaw(kept));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        QVERIFY(QDir().mkpath(QFileInfo(voiceFile()).path()));
        registerCrossThreadTypes();
        m_pVoice = VoiceCustom::getInstance();
        // Queued, as the dispatcher takes them: events come in the order they were sent.
        connect(
            m_pVoice, &VoiceCustom::VoiceRecordTime, this,
            [this](const QString& text) { m_events << text; }, Qt::QueuedConnection);
    }

    void init() { forgetEvents(); }

    void cleanup()
    {
        // Cleanup runs even after a failed check, so the next test never finds a recording or
        // playback still running.
        QVERIFY(waitUntil([&] { return m_pVoice->state() == VoiceCustom::kIdle; }));
    }

    void recordingEndsAtItsLimit()
    {
        StandinAudio audio;
        recordUpToTheLimit(audio, 8000);
    }

    void stoppingARecording()
    {
        StandinAudio audio;
        // Stopping while idle is accepted with 0, before anything has started.
        QCOMPARE(m_pVoice->StopRecordVoice(), 0);
        QCOMPARE(m_pVoice->StartRecordVoice(), 0);
        audio.speak(toneSamples(3 * kBlockSamples));
        QCOMPARE(m_pVoice->StopRecordVoice(), 0);
        // Capture is already off when StopRecordVoice returns, with no wait.
        QVERIFY(!audio.capturing());
        QVERIFY(waitUntil([&] { return m_events.size() == 4; }));
        QCOMPARE(jsonObject(m_events.last()),
                 jsonObject(R"({"MainEvent":6,"SubEvent":1,"Ret":100})"));
        // 3 blocks × 320 = 960 bytes: everything spoken before the stop is kept.
        QCOMPARE(voiceBytes().size(), 3 * kBlockSamples);
        // Stopped again, idle: nothing happens and nothing is said.
        QCOMPARE(m_pVoice->StopRecordVoice(), 0);
        QTest::qWait(50);
        QCOMPARE(m_events.size(), 4);
    }

    void aNewRecordingEmptiesTheFile()
    {
        StandinAudio audio;
        // 1000 bytes of old content, which StartRecordVoice must drop at once, before any block
        // arrives.
        writeVoice(QByteArray(1000, 'x'));
        QCOMPARE(m_pVoice->StartRecordVoice(), 0);
        QVERIFY(voiceBytes().isEmpty());
        QCOMPARE(m_pVoice->StopRecordVoice(), 0);
    }

    void noMicrophone()
    {
        // The second flag is the microphone (testRefusals passes the output first), so here only
        // output exists.
        StandinAudio audio({true, false});
        QCOMPARE(m_pVoice->StartRecordVoice(), -2);
        QCOMPARE(m_pVoice->state(), int(VoiceCustom::kIdle));
    }

    void aBlockThatCannotBeWrittenEndsTheRecording()
    {
        StandinAudio audio;
        QFile::remove(voiceFile());
        // Writes to /dev/full fail, while opening the file still succeeds.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), voiceFile()));
        QCOMPARE(m_pVoice->StartRecordVoice(), 0);
        audio.speak(toneSamples(kBlockSamples));
        QVERIFY(waitUntil([&] { return !m_events.isEmpty() && !audio.capturing(); }));
        // The failed block yields no SubEvent 0 event: the first event is already the end report.
        QCOMPARE(jsonObject(m_events.first()),
                 jsonObject(R"({"MainEvent":6,"SubEvent":1,"Ret":1016})"));
        QCOMPARE(m_pVoice->state(), int(VoiceCustom::kIdle));
        // Leaves a plain path for later tests.
        QFile::remove(voiceFile());
    }

    // The disk has room for all but the end of the last block: that block ends the recording
    // as a failure, not as one that reached its limit.
    void aDiskFullAtTheLimitIsAFailure()
    {
        StandinAudio audio;
        QCOMPARE(m_pVoice->StartRecordVoice(), 0);
        {
            // 40860 bytes: 127 blocks end at 40640 and fit, the 128th would end at 40960 and is
            // cut short. The limit lasts only for this scope, and the destructor restores it even
            // when the QVERIFY returns early.
            FileSizeLimit full(40960 - 100);
            audio.speak(toneSamples((kLimitBlocks + 2) * kBlockSamples));
            QVERIFY(
                waitUntil([&] { return m_events.size() == kLimitBlocks && !audio.capturing(); }));
        }
        QCOMPARE(jsonObject(m_events.at(kLimitBlocks - 2)).value("SubEvent").toInt(), 0);
        QCOMPARE(jsonObject(m_events.last()),
                 jsonObject(R"({"MainEvent":6,"SubEvent":1,"Ret":1016})"));
        QCOMPARE(m_pVoice->state(), int(VoiceCustom::kIdle));
    }

    void testRefusals_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<bool>("output");
        QTest::addColumn<int>("result");
        QTest::newRow("no file") << QByteArray() << true << -2;
        // QByteArray("") is empty but not null, so this row writes a zero-byte file.
        QTest::newRow("empty file") << QByteArray("") << true << -3;
        QTest::newRow("no sound output") << QByteArray(500, 'a') << false << -4;
    }

    void testRefusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, output);
        QFETCH(int, result);
        StandinAudio audio({output, true});
        QFile::remove(voiceFile());
        if (!content.isNull())
            writeVoice(content);
        QCOMPARE(m_pVoice->StartTest(), result);
        QCOMPARE(m_pVoice->state(), int(VoiceCustom::kIdle));
        // A refusal comes before any sink is made or the test port opened, and it never deletes
        // the file.
        QCOMPARE(audio.sinksCreated(), 0);
        QVERIFY(portIsFree(VoiceCustom::kTestPort));
        QCOMPARE(QFile::exists(voiceFile()), !content.isNull());
    }

    void testPlaysTheWholeFileAndRefusesARecording()
    {
        StandinAudio audio;
        // 3 whole blocks and a short one.
        QByteArray voice;
        // Neighbouring bytes differ by 7, so a dropped or repeated byte shows in the decoded
        // comparison.
        for (int i = 0; i < 500; ++i)
            voice.append(char(i * 7));
        writeVoice(voice);
        QCOMPARE(m_pVoice->StartTest(), 0);
        // While a test plays, a recording is refused with -3 and a second test with -1.
        QCOMPARE(m_pVoice->StartRecordVoice(), -3);
        QCOMPARE(m_pVoice->StartTest(), -1);
        QVERIFY(waitForEvent(3));
        QCOMPARE(jsonObject(m_events.last()),
                 jsonObject(R"({"MainEvent":6,"SubEvent":3,"Ret":100})"));
        // The whole file is played, the short last block included.
        QCOMPARE(audio.played(), decodeALaw(voice));
        QVERIFY(waitUntil([&] { return m_pVoice->state() == VoiceCustom::kIdle; }));
        QVERIFY(portIsFree(VoiceCustom::kTestPort));
    }

    void stoppingATest()
    {
        StandinAudio audio;
        writeVoice(QByteArray(8000 * 10, 'a')); // ten seconds
        QCOMPARE(m_pVoice->StartTest(), 0);
        m_pVoice->StopTest();
        QVERIFY(waitForEvent(3));
        // Fewer than 80000 samples played shows the stop cut playback short; SubEvent 3 is still
        // sent.
        QVERIFY(audio.played().size() < 8000 * 10);
    }

    void aRecordingRefusesATest()
    {
        StandinAudio audio;
        QCOMPARE(m_pVoice->StartRecordVoice(), 0);
        // The same codes as during a test: StartTest gives -1 and StartRecordVoice -3 whichever of
        // the two is running.
        QCOMPARE(m_pVoice->StartTest(), -1);
        QCOMPARE(m_pVoice->StartRecordVoice(), -3);
        QCOMPARE(m_pVoice->StopRecordVoice(), 0);
    }

    // Last: 16000 Hz stays switched on for the process.
    void highSampleRate()
    {
        // Set off explicitly, so the 8000 Hz capture is checked whatever the setting was before.
        m_pVoice->SetHighSampleRate(false);
        {
            StandinAudio audio;
            QCOMPARE(m_pVoice->StartRecordVoice(), 0);
            QCOMPARE(audio.captureRate(), 8000);
            QCOMPARE(m_pVoice->StopRecordVoice(), 0);
        }
        // Drops the events of the short recording, which recordUpToTheLimit would otherwise count.
        forgetEvents();
        m_pVoice->SetHighSampleRate(true);
        StandinAudio audio;
        recordUpToTheLimit(audio, 16000);
        // Test blocks of 320 bytes marked 16000 Hz; the last one short.
        const QByteArray voice = voiceBytes().left(700);
        writeVoice(voice);
        forgetEvents();
        QCOMPARE(m_pVoice->StartTest(), 0);
        QVERIFY(waitForEvent(3));
        QCOMPARE(audio.played(), decodeALaw(voice));
        // Playback uses the high rate too, not only the recording.
        QCOMPARE(audio.playedRate(), 16000);
    }
};

// Creates the application object that the queued connection needs and runs the private slots in
// order; the moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestVoiceCustom)
#include "tst_voicecustom.moc"
