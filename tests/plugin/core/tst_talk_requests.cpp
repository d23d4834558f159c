// The talk, custom-voice and alarm-voice-file requests through the dispatcher, against the
// simulated recorder (which sends talk audio straight back and keeps the files it receives)
// and a stand-in sound card.
#include <algorithm>

#include <QSemaphore>
#include <QtTest>

#include "plugin/core/CPluginManage.h"
#include "plugin/media/VoiceCustom.h"
#include "tests/plugin/core/live/DispatcherFixture.h"
#include "tests/plugin/media/StandinAudio.h"
#include "tests/plugin/media/TalkTestKit.h"
#include "tests/support/PageMessages.h"

namespace {

// Every login, talk-task lookup, file lookup and device control command in these tests uses this
// recorder id.
const QString kRecorder = QStringLiteral("TSTREC0004");
// aRecordedVoiceGoesToTheDevice speaks this many samples and expects both the voice file and the
// announced FileSize to be exactly this many bytes.
constexpr int kVoiceLimit = 40960;

// The device program's checksum of a received file.
QString checksumOf(const QByteArray& content)
{
    // Starts from a fixed 32-bit value, then for each byte xors it in and multiplies by a fixed
    // factor; unsigned overflow wraps modulo 2^32.
    quint32 hash = 2166136261u;
    for (char byte : content) {
        hash ^= uchar(byte);
        hash *= 16777619u;
    }
    // Lower-case hex padded to 8 digits, so 0xabc becomes "00000abc", matching the checksum string
    // the device reports.
    return QString::number(hash, 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace

// One fixture is started and logged in once for the whole run, so the session, the files in its
// folder and the device record carry over from one test function to the next. cleanup therefore
// waits for every talk task to end and deletes the voice, and a test that changes the device type
// or logs out puts it back before it returns.
class TestTalkRequests : public QObject
{
    Q_OBJECT

    DispatcherFixture m_fixture;
    // Device type read at start, so setDeviceType can put it back after a row has changed it.
    int m_nDeviceType = 0;

    // Count of messages received from the dispatcher so far; used as the starting place for
    // receivedSince so that only replies after a request are searched.
    int sent() const { return m_fixture.received(); }
    QList<QJsonObject> answersTo(const QString& text)
    {
        // Every message the exchange produced, answers and events alike.
        return m_fixture.exchange(jsonObject(text));
    }

    // The one answer to `text`; events sent meanwhile are passed over.
    QJsonObject answerTo(const QString& text)
    {
        // The request's MainType is the Msg its answer carries.
        return onlyAnswer(answersTo(text), jsonObject(text).value("MainType").toInt());
    }

    static QJsonObject onlyAnswer(const QList<QJsonObject>& messages, int msg)
    {
        QList<QJsonObject> answers;
        for (const QJsonObject& message : messages)
            if (message.value("Msg") == msg)
                answers << message;
        // When not exactly one answer matches, returns {"answers": n}, e.g. {"answers": 2} for
        // duplicates, which never equals an expected reply, so QCOMPARE fails and shows the count.
        return answers.size() == 1 ? answers[0] : QJsonObject{{"answers", answers.size()}};
    }

    // The first message from place `from` on that `matches`; empty when none comes.
    QJsonObject nextMessage(int from, const std::function<bool(const QJsonObject&)>& matches)
    {
        // Stays empty if waitUntil gives up, so a comparison with a non-empty expected object
        // fails.
        QJsonObject found;
        waitUntil([&] {
            // Rescans from `from` on every poll, so messages that arrive between polls are still
            // seen.
            for (const QJsonObject& message : m_fixture.receivedSince(from))
                if (matches(message)) {
                    found = message;
                    return true;
                }
            return false;
        });
        return found;
    }

    static std::function<bool(const QJsonObject&)> event(int mainEvent, int subEvent)
    {
        return [=](const QJsonObject& message) { return isEvent(message, mainEvent, subEvent); };
    }

    static std::function<bool(const QJsonObject&)> answer(int msg)
    {
        return [=](const QJsonObject& message) { return message.value("Msg") == msg; };
    }

    void setDeviceType(int type)
    {
        // The record is written inside onWorker, on the worker's side, not directly from the test
        // thread.
        m_fixture.onWorker([&] { m_fixture.dispatcher()->deviceRecord().nDevType = type; });
    }

    void logIn(const QJsonObject& extra = {})
    {
        // `extra` adds fields to the login request, e.g. SampleRate_16 in
        // aLogInAtSixteenKilohertz; any answer other than Ret 100 fails the calling test.
        QCOMPARE(
            m_fixture.answerTo(m_fixture.loginRequest(kRecorder, "secret4", extra)).value("Ret"),
            QJsonValue(100));
    }

    // The talk tasks the simulated recorder reports for kRecorder; empty when no session is
    // running.
    Json::Value talks() { return TalkTestKit::talkTasks(m_fixture.device(), kRecorder); }
    // Files the device has received, in arrival order; tests take the count before a request and
    // index the new file at that count.
    Json::Value receivedFiles() { return m_fixture.device().status(kRecorder)["files"]; }

    QString path(const QString& relative) const
    {
        return QDir(m_fixture.folder()).filePath(relative);
    }
    // The voice of this plug-in's session, relative to the program's folder.
    QString voice() const { return QDir(m_fixture.folder()).relativeFilePath(voiceFile()); }
    static QString voiceFile() { return VoiceCustom::filePath(); }

    void writeFile(const QString& relative, const QByteArray& content)
    {
        // Creates parent folders such as Session12 before the file is opened.
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray readFile(const QString& relative)
    {
        // A missing file reads as an empty array, which chooserEnded treats as the chooser not
        // having run yet.
        QFile file(path(relative));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // The chooser beside the program: records its arguments and its process id, prints
    // `output` and exits with `exitCode`.
    void scriptChooser(const QByteArray& output, int exitCode)
    {
        // The old pid file is removed so that chooserEnded cannot mistake an earlier run for this
        // one.
        writeFile("Browse.out", output);
        QFile::remove(path("Browse.pid"));
        // $0 is the script's own path, so its .args, .pid and .out files sit beside it; $$ is the
        // shell's process id.
        writeFile("Browse", "#!/bin/sh\n"
                            "echo \"$1 $2\" > \"$0.args\"\n"
                            "echo $$ > \"$0.pid\"\n"
                            "cat \"$0.out\"\n"
                            "exit " +
                                QByteArray::number(exitCode) + '\n');
        // Without the owner execute bit the script could not be run as a program.
        QVERIFY(QFile::setPermissions(path("Browse"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Waits until the chooser has run and its end has been seen.
    bool chooserEnded()
    {
        QByteArray pid;
        return waitUntil([&] {
            pid = readFile("Browse.pid").trimmed();
            // Done only once a pid has been written and its /proc entry is gone, i.e. the process
            // has ended.
            return !pid.isEmpty() && !QFile::exists(QStringLiteral("/proc/") + pid);
        });
    }

private slots:
    void initTestCase()
    {
        // Fails the whole run if the fixture cannot start from recorder4.json; the login here is
        // the session every test uses.
        QVERIFY(m_fixture.start(QStringLiteral("recorder4.json")));
        logIn();
        m_fixture.onWorker(
            [&] { m_nDeviceType = m_fixture.dispatcher()->deviceRecord().nDevType; });
    }

    // The same MainType 9 request that logOutEndsTheTalk shows ends the session.
    void cleanupTestCase() { m_fixture.exchange({{"MainType", 9}}); }

    void cleanup()
    {
        // A test that left a talk running fails here; the voice is deleted so the next test starts
        // with none.
        QVERIFY(waitUntil([&] { return talks().empty(); }));
        QFile::remove(voiceFile());
    }

    void stoppingWithoutASession()
    {
        // With no session the stop still succeeds, echoing MsgID and turning SubType into SubMsg.
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":2,"MsgID":1})"),
                 jsonObject(R"({"Msg":16,"SubMsg":2,"MsgID":1,"Ret":100})"));
    }

    void talkStartsAndStops_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("channel"); // of the device's talk, -2 for the device itself
        // Channel 255 is expected to appear as -1 in the device's talk task.
        QTest::newRow("any channel") << R"({"MainType":16,"SubType":0,"Channel":255})" << -1;
        QTest::newRow("channel 0") << R"({"MainType":16,"SubType":0,"Channel":0})" << 0;
        QTest::newRow("the device") << R"({"MainType":16,"SubType":1})" << -2;
    }

    void talkStartsAndStops()
    {
        QFETCH(QString, start);
        QFETCH(int, channel);
        StandinAudio audio;
        QCOMPARE(answerTo(start).value("Ret"), QJsonValue(100));
        QCOMPARE(int(talks().size()), 1);
        QCOMPARE(talks()[0]["channel"].asInt(), channel);

        // Waiting for the played count to equal the spoken count shows that every sample came back
        // from the recorder.
        const std::vector<int16_t> samples = toneSamples(2 * 640);
        audio.speak(samples);
        QVERIFY(waitUntil([&] { return audio.played().size() == samples.size(); }));

        // A new start ends the session before.
        QCOMPARE(answerTo(start).value("Ret"), QJsonValue(100));
        QCOMPARE(int(talks().size()), 1);
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":2,"MsgID":5})"),
                 jsonObject(R"({"Msg":16,"SubMsg":2,"MsgID":5,"Ret":100})"));
        QVERIFY(talks().empty());
        // Stopping the session also stops capture from the sound card.
        QVERIFY(!audio.capturing());
    }

    void talkRefusals_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("a channel that does not talk")
            << R"({"MainType":16,"SubType":0,"Channel":1})";
        QTest::newRow("channel out of range") << R"({"MainType":16,"SubType":0,"Channel":200})";
        QTest::newRow("another SubType") << R"({"MainType":16,"SubType":5})";
    }

    void talkRefusals()
    {
        QFETCH(QString, request);
        StandinAudio audio;
        // Each ends a running session first.
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":1})").value("Ret"), QJsonValue(100));
        // Every row is refused with 1016, and the check below shows the session from the start
        // above is gone as well.
        QCOMPARE(answerTo(request).value("Ret"), QJsonValue(1016));
        QVERIFY(talks().empty());
        QVERIFY(!audio.capturing());
    }

    void noSoundCard()
    {
        // Built with {false, false}, both a device talk and a custom-voice recording are refused
        // with 1016 and no task appears.
        StandinAudio audio({false, false});
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":1})").value("Ret"), QJsonValue(1016));
        QCOMPARE(answerTo(R"({"MainType":20,"SubType":0})").value("Ret"), QJsonValue(1016));
        QVERIFY(talks().empty());
    }

    void alarmSoundSessions_data()
    {
        QTest::addColumn<bool>("soundFile");
        QTest::addColumn<bool>("autoTestStop");
        QTest::addColumn<int>("ret");
        // With AlarmSound.wav present, the stop succeeds; without it, 401037 comes only when the
        // stop also carries AutoTestEnabled, and a plain stop answers 100.
        QTest::newRow("sound sent") << true << true << 100;
        QTest::newRow("sound missing") << false << true << 401037;
        QTest::newRow("sound missing, plain stop") << false << false << 100;
    }

    void alarmSoundSessions()
    {
        QFETCH(bool, soundFile);
        QFETCH(bool, autoTestStop);
        QFETCH(int, ret);
        if (soundFile)
            writeFile("Sound/AlarmSound.wav", QByteArray(480, 'a'));
        StandinAudio audio;
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":1,"AutoTestEnabled":true,"SendInterval":5})")
                     .value("Ret"),
                 QJsonValue(100));
        // An auto-test session plays the sound file and does not capture from the microphone.
        QVERIFY(!audio.capturing());
        if (soundFile)
            QVERIFY(waitUntil([&] { return audio.played().size() >= 480; }));
        const QString stop = QStringLiteral(R"({"MainType":16,"SubType":2,"AutoTestEnabled":%1})")
                                 .arg(autoTestStop ? "true" : "false");
        QCOMPARE(answerTo(stop).value("Ret"), QJsonValue(ret));
        // Removed so that the next row, which may expect no sound, finds none.
        QFile::remove(path("Sound/AlarmSound.wav"));
    }

    void talkAbility()
    {
        const QJsonObject answer = answerTo(R"({"MainType":16,"SubType":3,"MsgID":4})");
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        // Only channel 0 talks, which is why channel 1 is refused in talkRefusals.
        QCOMPARE(answer.value("Data").toObject().value("SupportIPCTalk"),
                 QJsonValue(QJsonArray{true, false, false, false}));
    }

    void customVoiceRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("ret");
        QTest::newRow("stop while idle") << R"({"MainType":20,"SubType":1,"MsgID":"a"})" << 100;
        QTest::newRow("test without a voice") << R"({"MainType":20,"SubType":2,"MsgID":2})" << 1016;
        QTest::newRow("stop a test that is not running")
            << R"({"MainType":20,"SubType":4,"MsgID":3})" << 100;
        QTest::newRow("another SubType") << R"({"MainType":20,"SubType":9,"MsgID":4})" << 1016;
    }

    void customVoiceRequests()
    {
        QFETCH(QString, request);
        QFETCH(int, ret);
        StandinAudio audio;
        QJsonObject expected = jsonObject(request);
        const QJsonObject answer = answerTo(request);
        QCOMPARE(answer.value("Msg"), QJsonValue(20));
        // SubMsg copies the request's SubType even for the unknown SubType 9.
        QCOMPARE(answer.value("SubMsg"), expected.value("SubType"));
        QCOMPARE(answer.value("MsgID"), expected.value("MsgID"));
        QCOMPARE(answer.value("Ret"), QJsonValue(ret));
    }

    // Voices of other sessions, beside the program or in their own folders, are theirs: this
    // session has none to send.
    void anotherSessionsVoiceIsNeverSent()
    {
        // Voices beside the program and in Session12; this session's voice lies in its own Session
        // folder, checked below, so neither file is its voice.
        writeFile("customAlarmVoice.pcm", QByteArray(400, 'o'));
        writeFile("Session12/customAlarmVoice.pcm", QByteArray(400, 't'));
        const int files = int(receivedFiles().size());
        QCOMPARE(
            answerTo(R"({"MainType":20,"SubType":3,"Channel":0,"FilePurpose":7})").value("Ret"),
            QJsonValue(1016));
        // Same 109 as a plain send with no voice in anEmptyVoiceFileIsNotSent.
        QCOMPARE(answerTo(R"({"MainType":30,"SubType":2,"Channel":0,"MsgID":1})").value("Ret"),
                 QJsonValue(109));
        // Nothing reached the device, and both foreign files are left as they were.
        QCOMPARE(int(receivedFiles().size()), files);
        QCOMPARE(readFile("customAlarmVoice.pcm"), QByteArray(400, 'o'));
        QCOMPARE(readFile("Session12/customAlarmVoice.pcm"), QByteArray(400, 't'));
        QVERIFY(voiceFile().startsWith(path("Session")));
        QFile::remove(path("customAlarmVoice.pcm"));
        QVERIFY(QDir(path("Session12")).removeRecursively());
    }

    void aRecordedVoiceGoesToTheDevice_data()
    {
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<QString>("refusal"); // what the device says to the file, empty: takes it
        QTest::addColumn<int>("ret");
        QTest::newRow("recorder") << 1 << QString() << 100;
        QTest::newRow("camera") << 2 << QString() << 100;
        // The device is told to refuse the file with 1045, and that code comes back as the event's
        // Ret.
        QTest::newRow("refused") << 1 << QStringLiteral("1045") << 1045;
    }

    void aRecordedVoiceGoesToTheDevice()
    {
        QFETCH(int, deviceType);
        QFETCH(QString, refusal);
        QFETCH(int, ret);
        StandinAudio audio;
        // Only events after this start are searched for the end of recording.
        const int from = sent();
        QCOMPARE(answerTo(R"({"MainType":20,"SubType":0})").value("Ret"), QJsonValue(100));
        // Speaking kVoiceLimit samples fills the voice; the 6/1 event with Ret 100 marks the
        // recording as finished.
        audio.speak(toneSamples(kVoiceLimit));
        const QJsonObject last = nextMessage(from, event(6, 1));
        QCOMPARE(last.value("Ret"), QJsonValue(100));
        const QByteArray voice = readFile(this->voice());
        QCOMPARE(voice.size(), kVoiceLimit);

        // Changed only for this send and restored after the 6/2 event, so later tests see the
        // original type.
        setDeviceType(deviceType);
        if (!refusal.isEmpty())
            QVERIFY(
                !m_fixture.device().control("refuse-file " + kRecorder + ' ' + refusal).isNull());
        // Counted before sending, so receivedFiles()[files] is this voice.
        const int files = int(receivedFiles().size());
        const int sending = sent();
        // The request itself answers 100 at once; the transfer's outcome comes later as event 6/2
        // with its own Ret.
        QCOMPARE(
            answerTo(R"({"MainType":20,"SubType":3,"Channel":255,"FilePurpose":7})").value("Ret"),
            QJsonValue(100));
        QCOMPARE(nextMessage(sending, event(6, 2)),
                 jsonObject(QStringLiteral(R"({"MainEvent":6,"SubEvent":2,"Ret":%1})").arg(ret)));
        setDeviceType(m_nDeviceType);
        // The device keeps what it took, and the voice stays here until it did.
        QCOMPARE(QFile::exists(voiceFile()), ret != 100);
        if (ret != 100)
            return;
        const Json::Value received = receivedFiles()[files];
        QCOMPARE(received["checksum"].asString(), checksumOf(voice).toStdString());
        QCOMPARE(received["name"].asString(), std::string("customAlarmVoice.pcm"));
        const Json::Value announced = received["announcement"];
        QCOMPARE(announced["FileSize"].asInt(), kVoiceLimit);
        QCOMPARE(announced["Parameter"]["AudioFormat"]["EncodeType"].asString(),
                 std::string("G711_ALAW"));
        // A camera (type 2) gets FilePurpose 0 and no Channel; a recorder gets purpose 7 and the
        // request's channel 255 as [-1], in both places.
        if (deviceType == 2) {
            QCOMPARE(announced["FilePurpose"].asInt(), 0);
            QVERIFY(!announced.isMember("Channel"));
        } else {
            QCOMPARE(announced["FilePurpose"].asInt(), 7);
            QCOMPARE(announced["Channel"][0].asInt(), -1);
            QCOMPARE(announced["Parameter"]["Channel"][0].asInt(), -1);
        }
    }

    void theVoiceFileKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("purpose");
        // Kind 3 is sent with purpose 7, kinds 2 and 4 with purpose 0.
        QTest::newRow("kind 2") << 2 << 0;
        QTest::newRow("kind 3") << 3 << 7;
        QTest::newRow("kind 4") << 4 << 0;
    }

    void theVoiceFileKinds()
    {
        QFETCH(int, kind);
        QFETCH(int, purpose);
        // A 300-byte voice at this session's own path, so there is one to send.
        writeFile(voice(), QByteArray(300, 'v'));
        const int files = int(receivedFiles().size());
        const int from = sent();
        const QString send =
            QStringLiteral(R"({"MainType":30,"SubType":%1,"Channel":0,"MsgID":77})").arg(kind);
        // The immediate answers are ignored; the real answer is waited for below.
        answersTo(send);
        // Answered once the device has the file.
        QCOMPARE(
            nextMessage(from, answer(30)),
            jsonObject(QStringLiteral(R"({"Msg":30,"SubMsg":%1,"MsgID":77,"Ret":100})").arg(kind)));
        QCOMPARE(receivedFiles()[files]["purpose"].asInt(), purpose);
        // Sent through the plain transfer, the voice stays.
        QVERIFY(QFile::exists(voiceFile()));
    }

    void anEmptyVoiceFileIsNotSent()
    {
        // cleanup removed the voice, so SubType 2 answers 109; SubType 7 answers 1020.
        QCOMPARE(answerTo(R"({"MainType":30,"SubType":2,"Channel":0,"MsgID":78})"),
                 jsonObject(R"({"Msg":30,"SubMsg":2,"MsgID":78,"Ret":109})"));
        QCOMPARE(answerTo(R"({"MainType":30,"SubType":7,"MsgID":79})"),
                 jsonObject(R"({"Msg":30,"SubMsg":7,"MsgID":79,"Ret":1020})"));
    }

    void aChosenConfigurationIsWrittenAtOnce()
    {
        writeFile("config.txt", "[Production]\nModel=REC4-X\n");
        // The chooser prints the config path, as if it had been picked.
        scriptChooser(QFile::encodeName(path("config.txt")), 0);
        const int from = sent();
        answersTo(R"({"MainType":30,"SubType":0,"Channel":0,"MsgID":80})");
        QCOMPARE(nextMessage(from, answer(30)),
                 jsonObject(R"({"Msg":30,"SubMsg":0,"MsgID":80,"nRet":100})"));
        // The dispatcher ran the chooser with the arguments "5 1".
        QCOMPARE(readFile("Browse.args"), QByteArray("5 1\n"));
        const Json::Value written = m_fixture.device().status(kRecorder)["writtenConfigs"];
        // Only requires 52 to be among the written configurations, whatever else the list holds.
        QVERIFY(std::find(written.begin(), written.end(), Json::Value(52)) != written.end());
    }

    void aChosenSoundFileIsAnsweredWhenItArrived()
    {
        writeFile("sound.pcm", QByteArray(640, 's'));
        scriptChooser(QFile::encodeName(path("sound.pcm")), 0);
        const int files = int(receivedFiles().size());
        const int from = sent();
        answersTo(R"({"MainType":30,"SubType":1,"Channel":255,"MsgID":81})");
        QCOMPARE(nextMessage(from, answer(30)),
                 jsonObject(R"({"Msg":30,"SubMsg":1,"MsgID":81,"Ret":100})"));
        QCOMPARE(receivedFiles()[files]["purpose"].asInt(), 1);
        QCOMPARE(receivedFiles()[files]["size"].asInt(), 640);
    }

    void choosersThatChooseNothing_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("answer"); // empty: none
        // Exit code 1 is answered with 1016; exit 0 with nothing printed with 1014.
        QTest::newRow("cancelled") << 1 << R"({"Msg":30,"SubMsg":0,"MsgID":82,"nRet":1016})";
        QTest::newRow("nothing printed") << 0 << R"({"Msg":30,"SubMsg":0,"MsgID":82,"nRet":1014})";
    }

    void choosersThatChooseNothing()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, answer);
        scriptChooser(QByteArray(), exitCode);
        const int from = sent();
        answersTo(R"({"MainType":30,"SubType":0,"Channel":0,"MsgID":82})");
        QVERIFY(chooserEnded());
        // Its end has been handled once a later request is.
        answersTo(R"({"MainType":0})");
        QList<QJsonObject> answers;
        for (const QJsonObject& message : m_fixture.receivedSince(from))
            if (message.value("Msg") == 30)
                answers << message;
        // Exactly one answer per chooser, never two.
        QCOMPARE(answers, QList<QJsonObject>({jsonObject(answer)}));
    }

    // Two transfers under way at once: each answers with its own SubType and MsgID.
    void eachTransferAnswersForItself()
    {
        writeFile(voice(), QByteArray(300, 'v'));
        const int from = sent();
        // Both requests wait while the worker is busy, so the second is handled before the
        // first transfer can end.
        QSemaphore busy;
        // The lambda blocks whichever thread runs it on the semaphore until the release below.
        m_fixture.dispatcher()->returnToThisThread([&] { busy.acquire(); });
        CPluginManage* dispatcher = m_fixture.dispatcher();
        // Both messages are queued to the dispatcher's thread in one call, so the second is
        // handled straight after the first.
        QMetaObject::invokeMethod(dispatcher, [dispatcher] {
            dispatcher->onRecvWebsocketMsg(R"({"MainType":30,"SubType":3,"Channel":0,"MsgID":1})");
            dispatcher->onRecvWebsocketMsg(R"({"MainType":30,"SubType":4,"Channel":0,"MsgID":2})");
        });
        busy.release();
        QList<QJsonObject> answers;
        QVERIFY(waitUntil([&] {
            answers.clear();
            for (const QJsonObject& message : m_fixture.receivedSince(from))
                if (message.value("Msg") == 30)
                    answers << message;
            return answers.size() == 2;
        }));
        // Sorted by MsgID because the two transfers may finish in either order.
        std::sort(answers.begin(), answers.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("MsgID").toInt() < b.value("MsgID").toInt();
        });
        QCOMPARE(answers,
                 (QList<QJsonObject>{jsonObject(R"({"Msg":30,"SubMsg":3,"MsgID":1,"Ret":100})"),
                                     jsonObject(R"({"Msg":30,"SubMsg":4,"MsgID":2,"Ret":100})")}));
    }

    void logOutEndsTheTalk()
    {
        StandinAudio audio;
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":1})").value("Ret"), QJsonValue(100));
        // Logging out gets no answer at all, yet ends the talk and capture.
        QCOMPARE(answersTo(R"({"MainType":9})"), QList<QJsonObject>());
        QVERIFY(talks().empty());
        QVERIFY(!audio.capturing());
        // After logout a talk is refused until logIn runs again, which restores the session for
        // later tests.
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":1})").value("Ret"), QJsonValue(1016));
        logIn();
    }

    // Last: 16000 Hz stays switched on for the custom voice.
    void aLogInAtSixteenKilohertz()
    {
        logIn({{"SampleRate_16", true}});
        StandinAudio audio;
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":1})").value("Ret"), QJsonValue(100));
        // The 16000 Hz login sets both capture and playback to 16000.
        QCOMPARE(audio.captureRate(), 16000);
        audio.speak(toneSamples(640));
        QVERIFY(waitUntil([&] { return audio.played().size() == 640; }));
        QCOMPARE(audio.playedRate(), 16000);
        QCOMPARE(answerTo(R"({"MainType":16,"SubType":2})").value("Ret"), QJsonValue(100));

        QCOMPARE(answerTo(R"({"MainType":20,"SubType":0})").value("Ret"), QJsonValue(100));
        // A custom-voice recording also captures at 16000.
        QCOMPARE(audio.captureRate(), 16000);
        QCOMPARE(answerTo(R"({"MainType":20,"SubType":1})").value("Ret"), QJsonValue(100));
    }
};

QTEST_MAIN(TestTalkRequests)
#include "tst_talk_requests.moc"
