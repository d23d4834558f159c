// The device connection against the device library and the simulated device program: the
// account hand-over, log-ins and their result codes, streams, playback speeds, downloads,
// upgrades, configuration and file transfer.
#include <algorithm>
#include <atomic>
#include <mutex>

#include <QtTest>

#include "PluginTestLog.h"
#include "common/JsonText.h"
#include "plugin/base/CTQConnect.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/platform/ostrel/OstrelLibrary.h"
#include "tests/support/ScratchBin.h"

namespace {

// Names by which the simulated device program knows its two devices; each is passed to its port(),
// status() and control() calls, so a fault set or a status read through one name touches only that
// device.
const QString kRecorder = QStringLiteral("TSTREC0004");
const QString kCamera = QStringLiteral("TSTCAM0001");
// Sent as the cloud token for log-in type 2; logInFillsTheRecord checks that it never shows up in
// the plug-in log.
const char kToken[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Handed to the connection in initTestCase; theAccountReachesTheLibraryButNotTheLog checks that
// the device session receives the key as given while neither key nor secret is written to the log.
const char kTestAppKey[] = "00112233445566778899aabbccddeeff";
const char kTestAppSecret[] = "ffeeddccbbaa99887766554433221100";

// What the callbacks of the device connection's users receive.
struct Callbacks {
    // Guards every field below. Each callback locks it before touching a field, and the test reads
    // fields only through read(), ended() and upgradeFinished(), so a callback arriving while a
    // check runs never meets a half-updated vector.
    std::mutex mutex;
    // One entry per lost-connection report, repeats kept, so a test can count how often one log-in
    // was reported.
    std::vector<int> disconnected;
    int frames = 0;
    // Set only on the first frame, because onFrame compares the count from before its increment
    // with 0.
    int firstFrameType = 0;
    int blocks = 0;
    // Every position report in order; ended() looks only at the last one.
    std::vector<std::pair<int, int>> positions; // total, current
    std::vector<int> upgradeStates;
    // The handle named by the latest upgrade report, which the tests need later to stop the
    // upgrade and to query it.
    int lastUpgradeHandle = 0;
    std::vector<std::pair<int, int>> transfers; // result, value

    // Records the log-in that was lost; the text and number the library passes with it are
    // ignored.
    static void onDisconnect(int login, const char*, int, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->disconnected.push_back(login);
    }
    // Counts frames and keeps the type of the first one, so liveStreams can check that a live
    // stream opens on a key frame; it hands 1 back to the library for every frame.
    static int onFrame(int, const OSTREL_FRAME_INFO* frame, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->frames++ == 0)
            self->firstFrameType = frame->nFrameType;
        return 1;
    }
    // Counts the blocks of a stream, a playback or a download; playbackKinds expects exactly 25
    // before the end position.
    static int onBlock(int, int, const unsigned char*, int, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->blocks;
        return 1;
    }
    static void onPosition(int, int total, int current, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->positions.push_back({total, current});
    }
    // Reads the state from the connection by handle rather than from the callback's own numbers,
    // and does so before taking the lock, so the mutex is not held across a call into the
    // connection.
    static void onUpgrade(int, int handle, int, int, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        const int state = CTQConnect::GetInstance()->GetUpgradeState(handle);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->upgradeStates.push_back(state);
        self->lastUpgradeHandle = handle;
    }
    // Releases the transfer through the library before recording it, so each finished transfer
    // gives up its handle whether or not the test later reads the result.
    static void onTransfer(int handle, int result, int value, int, void* user)
    {
        auto* self = static_cast<Callbacks*>(user);
        OstrelLoader::instance().OSTREL_FileTransferControl(handle, OSTREL_TRANSFER_RELEASE);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->transfers.push_back({result, value});
    }

    // Returns a copy of any field, chosen by pointer to member, taken under the lock; the caller
    // can then inspect the copy while callbacks keep on appending.
    template <typename T> T read(T Callbacks::*field)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*field;
    }
    // True once the latest position report carries the end marker; with no report yet it stays
    // false, so a waitUntil on it keeps polling.
    bool ended()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !positions.empty() && positions.back().second == OSTREL_POSITION_END;
    }
    // True on the first terminal state, failed as well as done, so the wait ends either way and
    // the test then checks which one it was.
    bool upgradeFinished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !upgradeStates.empty() && (upgradeStates.back() == OSTREL_UPGRADE_DONE ||
                                          upgradeStates.back() == OSTREL_UPGRADE_FAILED);
    }
};

// A text that copyRecordText refuses fails the running test; QVERIFY returns only from this
// helper, though, so the caller carries on with the field left as it was.
template <size_t N> void setText(char (&field)[N], const char* text)
{
    QVERIFY(copyRecordText(field, QByteArray(text)));
}

// Starts from a zeroed entry; snprintf cuts each text to its field and always terminates it, so an
// over-long name cannot spill into the next field.
RECORD_FILE_INFO recording(int channel, const char* name, const char* begin, const char* end)
{
    RECORD_FILE_INFO entry{};
    entry.nChannel = channel;
    std::snprintf(entry.szFileName, sizeof entry.szFileName, "%s", name);
    std::snprintf(entry.szBeginTime, sizeof entry.szBeginTime, "%s", begin);
    std::snprintf(entry.szEndTime, sizeof entry.szEndTime, "%s", end);
    return entry;
}

// A two-minute recording on channel 2, from 10:00:00 to 10:02:00; playbackPosition relies on that
// length when a seek to 500 is refused.
RECORD_FILE_INFO longRecording()
{
    return recording(2, "/rec/ch2/long.h264", "2024-07-05 10:00:00", "2024-07-05 10:02:00");
}

} // namespace

// initTestCase opens one log-in to the recorder that most slots share through m_nLogin and
// cleanupTestCase closes; a slot that loses it must log in again before it returns.
class TestCTQConnect : public QObject
{
    Q_OBJECT

private:
    CTQConnect* connection() { return CTQConnect::GetInstance(); }

    // Type 0 logs in by address, user and password alone; any other type also sends the serial
    // number, and type 2 the cloud token as well. The port is asked of the device program, so the
    // record always points at the running recorder.
    DEV_SESSION_INFO recorderRecord(int loginType = 0)
    {
        DEV_SESSION_INFO record{};
        record.nLoginType = loginType;
        setText(record.szIP, "127.0.0.1");
        record.nPort = m_device.port(kRecorder);
        setText(record.szUser, "admin");
        setText(record.szPassword, "secret4");
        if (loginType != 0)
            setText(record.szSerialNo, "TSTREC0004");
        if (loginType == 2)
            setText(record.szCloudToken, kToken);
        return record;
    }

    // Gives the log-in id, positive on success; the page code is thrown away.
    int loginRecorder()
    {
        DEV_SESSION_INFO record = recorderRecord();
        int code = 0;
        return connection()->ConnectDevice(&record, &code);
    }

    // Reads the first task of the first session, so it describes the playback under test only
    // while that playback is the recorder's only task there.
    Json::Value playbackStatus() { return m_device.status(kRecorder)["sessions"][0]["tasks"][0]; }

    // QFile's WriteOnly truncates, so rewriting a name replaces the old content; the file closes
    // when `file` goes out of scope, before the path is returned and used.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

    // Built with the test object and before any slot runs, so the plug-in log points at its
    // private folder before initTestCase calls into the connection.
    PluginTestLog m_log;
    ScratchBin m_bin;
    DeviceProgram m_device;
    // Receives the connection's lost-device reports for the whole run, being the user pointer
    // given to InitOstrel.
    Callbacks m_callbacks;
    QTemporaryDir m_files;
    int m_nLogin = 0;

private slots:
    // Steps are ordered: the library is loaded from the scratch folder, then the device program is
    // started, and its cloud setting is put into the environment before the account is handed over
    // and the library initialised; only then can the shared log-in succeed.
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        QVERIFY(loadOstrelLibrary(m_bin));
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        qputenv("OSTREL_CLOUD", m_device.cloudSetting());

        APP_ACCOUNT_INFO account{};
        setText(account.Uuid, "tester-uuid");
        setText(account.AppKey, kTestAppKey);
        setText(account.AppSecret, kTestAppSecret);
        account.MoveCard = 7;
        // The log check in theAccountReachesTheLibraryButNotTheLog expects type 3 and length 5
        // here, and the text masked.
        USER_DATA_INFO userData{1, 3, "hello", 5};
        connection()->SetSDKInfo(account, userData, true);
        QCOMPARE(connection()->InitOstrel(&Callbacks::onDisconnect, &m_callbacks), 1);
        m_nLogin = loginRecorder();
        QVERIFY(m_nLogin > 0);
    }

    // Closes the shared log-in, which aLostDeviceIsReportedOnceAndALogOutNever may have replaced.
    void cleanupTestCase() { connection()->DisconnectDevice(m_nLogin); }

    // The log shows the user data, key and secret only as ***, while the recorder's session
    // reports uuid, key and user data exactly as sent.
    void theAccountReachesTheLibraryButNotTheLog()
    {
        QCOMPARE(m_log.count("OSTREL_UserData end type:3, UserData:***, nlen:5"), 1);
        QCOMPARE(m_log.count("hello"), 0);
        QCOMPARE(m_log.count("OSTREL_Init end bResult:1"), 1);
        QCOMPARE(m_log.count("OSTREL_InitAppInfo Ret=1 m_pAccoutInfo:tester-uuid  ***  *** 7"), 1);
        QCOMPARE(m_log.count(kTestAppKey), 0);
        QCOMPARE(m_log.count(kTestAppSecret), 0);
        const Json::Value client = m_device.status(kRecorder)["sessions"][0]["client"];
        QCOMPARE(client["uuid"].asString(), std::string("tester-uuid"));
        QCOMPARE(client["appKey"].asString(), std::string(kTestAppKey));
        QCOMPARE(client["userData"].asString(), std::string("hello"));
        QCOMPARE(client["userDataType"].asInt(), 3);
    }

    // With no settings, the built-in account is used; with a [Cloud] section its Uuid, AppKey and
    // MoveCard are taken; a 64-character AppKey is not taken and the built-in key stays.
    void theAccountComesFromTheSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("uuid");
        QTest::addColumn<QByteArray>("appKey");
        QTest::addColumn<int>("moveCard");
        QTest::newRow("built in") << QByteArray() << QByteArray("lumora")
                                  << QByteArray("ab22620617ff574b612ab28b47fc3976") << 4;
        QTest::newRow("set") << QByteArray("[Cloud]\nUuid=acme\nAppKey=1234\nMoveCard=2\n")
                             << QByteArray("acme") << QByteArray("1234") << 2;
        QTest::newRow("too long") << "[Cloud]\nAppKey=" + QByteArray(64, 'a') + "\n"
                                  << QByteArray("lumora")
                                  << QByteArray("ab22620617ff574b612ab28b47fc3976") << 4;
    }

    // The secret's value is never compared, only its length of 32 in every row.
    void theAccountComesFromTheSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, uuid);
        QFETCH(QByteArray, appKey);
        QFETCH(int, moveCard);
        const APP_ACCOUNT_INFO account =
            CTQConnect::accountFromSettings(writeFile("ClientCfg.ini", settings));
        QCOMPARE(QByteArray(account.Uuid), uuid);
        QCOMPARE(QByteArray(account.AppKey), appKey);
        QCOMPARE(QByteArray(account.AppSecret).size(), 32);
        QCOMPARE(account.MoveCard, moveCard);
    }

    // Each row makes the recorder answer a log-in with `forced` and expects page code `code`. Row
    // "restart is no log-in code" shows that -11401, which MapOstrelError turns into 1013, falls
    // to the catch-all 1017 at log-in.
    void logInErrorsBecomePageCodes_data()
    {
        QTest::addColumn<int>("forced");
        QTest::addColumn<int>("code");
        QTest::newRow("no right") << -11300 << 107;
        QTest::newRow("password") << -11301 << 106;
        QTest::newRow("user") << -11302 << 106;
        QTest::newRow("locked") << -11303 << 206;
        QTest::newRow("black list") << -11304 << 207;
        QTest::newRow("too many") << -11307 << 999;
        QTest::newRow("not activated") << -11317 << 218;
        QTest::newRow("cloud") << -11613 << 1012;
        QTest::newRow("restart is no log-in code") << -11401 << 1017;
        QTest::newRow("anything else") << -12345 << 1017;
        QTest::newRow("refused connection") << -10005 << 1006;
    }

    // -10005 cannot be forced as a log-in answer, so that row makes the recorder refuse the
    // connection instead.
    void logInErrorsBecomePageCodes()
    {
        QFETCH(int, forced);
        QFETCH(int, code);
        const QString command =
            forced == -10005 ? QStringLiteral("refuse %1 on").arg(kRecorder)
                             : QStringLiteral("login-error %1 %2").arg(kRecorder).arg(forced);
        QVERIFY(!m_device.control(command).isNull());
        DEV_SESSION_INFO record = recorderRecord();
        int result = 0;
        // ConnectDevice hands back the library's own negative result, while the page code comes
        // through the out parameter and is logged.
        QCOMPARE(connection()->ConnectDevice(&record, &result), forced);
        QCOMPARE(result, code);
        QVERIFY(m_log.count(QStringLiteral("ConnectDevice fail, error=%1").arg(code)) > 0);
        // Both faults are switched off whichever was set, so the next slot logs in normally.
        m_device.control(QStringLiteral("login-error %1 0").arg(kRecorder));
        m_device.control(QStringLiteral("refuse %1 off").arg(kRecorder));
    }

    void logInFillsTheRecord_data()
    {
        QTest::addColumn<int>("loginType");
        QTest::newRow("address") << 0;
        QTest::newRow("serial number") << 1;
        QTest::newRow("token") << 2;
    }

    // Whatever the log-in type, the recorder fills the record: channel counts, type, build date,
    // serial number and two texts, plus a positive sequence number.
    void logInFillsTheRecord()
    {
        QFETCH(int, loginType);
        DEV_SESSION_INFO record = recorderRecord(loginType);
        // With an alarm style set, some session of the recorder must have alarms on; all sessions
        // are searched because the shared log-in holds one of them too.
        setText(record.szAlarmStyle, "Tool");
        int code = 0;
        const int login = connection()->ConnectDevice(&record, &code);
        QVERIFY(login > 0);
        QCOMPARE(code, 100);
        QCOMPARE(record.nChannelNum, 4);
        QCOMPARE(record.nChannelNum1, 3);
        QCOMPARE(record.nChannelNum2, 1);
        QCOMPARE(record.nDevType, 1);
        QCOMPARE(record.nBuildYear, 2024);
        QCOMPARE(record.nBuildMonth, 7);
        QCOMPARE(record.nBuildDay, 5);
        QCOMPARE(QByteArray(record.szSerialNo), QByteArray("TSTREC0004"));
        QCOMPARE(QByteArray(record.szDevText1), QByteArray("REC4"));
        QCOMPARE(QByteArray(record.szDevText2), QByteArray("V2.10.R03"));
        const int sequence = record.nSeqNo;
        QVERIFY(sequence > 0);
        bool alarms = false;
        const Json::Value status = m_device.status(kRecorder);
        for (const Json::Value& session : status["sessions"])
            alarms = alarms || session["alarms"].asBool();
        QVERIFY(alarms);
        QCOMPARE(connection()->DisconnectDevice(login), 1);
        // The same record keeps its sequence number.
        const int again = connection()->ConnectDevice(&record, &code);
        QVERIFY(again > 0);
        QCOMPARE(record.nSeqNo, sequence);
        QCOMPARE(connection()->DisconnectDevice(again), 1);
        QCOMPARE(m_log.count(kToken), 0);
    }

    // Type 3 is refused with 0 and code 1017; the recorder's session count staying the same shows
    // no log-in attempt reached it.
    void anUnknownLogInTypeNeverReachesTheLibrary()
    {
        const int sessions = int(m_device.status(kRecorder)["sessions"].size());
        DEV_SESSION_INFO record = recorderRecord();
        record.nLoginType = 3;
        int code = 0;
        QCOMPARE(connection()->ConnectDevice(&record, &code), 0);
        QCOMPARE(code, 1017);
        QCOMPARE(int(m_device.status(kRecorder)["sessions"].size()), sessions);
    }

    // 300 Es are sent as the cloud error. The field is first filled with Xs so that any byte left
    // unterminated would show: the copy must hold exactly 258 Es and end there.
    void theCloudErrorTextIsCutToItsField()
    {
        QVERIFY(!m_device
                     .control(QStringLiteral("login-error %1 -11613 %2")
                                  .arg(kRecorder, QString(300, QLatin1Char('E'))))
                     .isNull());
        DEV_SESSION_INFO record = recorderRecord(1);
        std::memset(record.szCloudError, 'X', sizeof record.szCloudError);
        int code = 0;
        QCOMPARE(connection()->ConnectDevice(&record, &code), -11613);
        QCOMPARE(code, 1012);
        QCOMPARE(QByteArray(record.szCloudError), QByteArray(258, 'E'));
        QVERIFY(m_log.count("Cloud Error:EEEE") > 0);
        m_device.control(QStringLiteral("login-error %1 0").arg(kRecorder));
    }

    // A log-in closed with DisconnectDevice is never reported lost; one the recorder drops is
    // reported exactly once, and closing it afterwards still returns 1 without a second report.
    void aLostDeviceIsReportedOnceAndALogOutNever()
    {
        const int login = loginRecorder();
        QVERIFY(login > 0);
        QCOMPARE(connection()->DisconnectDevice(login), 1);
        const int lost = loginRecorder();
        QVERIFY(lost > 0);
        m_device.control(QStringLiteral("drop %1").arg(kRecorder));
        // waitUntil polls the condition, so the report may come from whenever the library notices
        // the drop.
        QVERIFY(waitUntil([&] {
            const std::vector<int> seen = m_callbacks.read(&Callbacks::disconnected);
            return std::count(seen.begin(), seen.end(), lost) == 1;
        }));
        QCOMPARE(connection()->DisconnectDevice(lost), 1);
        const std::vector<int> seen = m_callbacks.read(&Callbacks::disconnected);
        QCOMPARE(std::count(seen.begin(), seen.end(), lost), 1L);
        QCOMPARE(std::count(seen.begin(), seen.end(), login), 0L);
        // The suite's own log-in was dropped too: log in again.
        connection()->DisconnectDevice(m_nLogin);
        m_nLogin = loginRecorder();
        QVERIFY(m_nLogin > 0);
    }

    // Opens channel 1 through the frame API and channel 2 stream 1 through the block API.
    // RequestStream on a running stream returns 1. Channel 9 is none of the recorder's: the frame
    // API fails with OSTREL_ERR_PARAMETER, the block API with 0.
    void liveStreams()
    {
        Callbacks frames;
        const int handle =
            connection()->ConnectChanel_V2(m_nLogin, 1, 0, &Callbacks::onFrame, &frames);
        QVERIFY(handle > 0);
        QVERIFY(waitUntil([&] { return frames.read(&Callbacks::frames) >= 3; }));
        QCOMPARE(frames.read(&Callbacks::firstFrameType), int(OSTREL_FRAME_KEY));
        QCOMPARE(connection()->DisconnectChannel_V2(handle, &Callbacks::onFrame, &frames), 1);
        QCOMPARE(
            m_log.count(QStringLiteral("OSTREL_RealPlay lPlayOK=%1 bRet=1 bRet1=1").arg(handle)),
            1);

        Callbacks blocks;
        const int first = connection()->ConnectChanel(m_nLogin, 2, 1, &Callbacks::onBlock, &blocks);
        QVERIFY(first > 0);
        QVERIFY(waitUntil([&] { return blocks.read(&Callbacks::blocks) >= 2; }));
        QCOMPARE(connection()->RequestStream(m_nLogin, 2, 1), 1);
        QCOMPARE(connection()->DisconnectChannel(first, &Callbacks::onBlock, &blocks), 1);

        QCOMPARE(connection()->ConnectChanel_V2(m_nLogin, 9, 0, &Callbacks::onFrame, &frames),
                 int(OSTREL_ERR_PARAMETER));
        QCOMPARE(connection()->ConnectChanel(m_nLogin, 9, 0, &Callbacks::onBlock, &blocks), 0);
    }

    // From the rows: fast step 2 (33) plays at 4.0 and slow step 4 (19) at 0.0625; 0 goes back to
    // 1.0; 2 pauses only when the old speed is not normal, and at normal speed returns 0 and
    // changes nothing; 7 is refused.
    void playbackSpeeds_data()
    {
        QTest::addColumn<int>("oldSpeed");
        QTest::addColumn<int>("newSpeed");
        QTest::addColumn<int>("result");
        QTest::addColumn<double>("deviceSpeed");
        QTest::addColumn<bool>("paused");
        QTest::newRow("fast step 2") << 0 << 33 << 33 << 4.0 << false;
        QTest::newRow("slow step 4") << 0 << 19 << 19 << 0.0625 << false;
        QTest::newRow("back from fast") << 34 << 0 << 0 << 1.0 << false;
        QTest::newRow("back from slow") << 17 << 0 << 0 << 1.0 << false;
        QTest::newRow("resume") << 0 << 0 << 0 << 1.0 << false;
        QTest::newRow("pause while fast") << 34 << 2 << 2 << 1.0 << true;
        QTest::newRow("pause at normal speed") << 0 << 2 << 0 << 1.0 << false;
        QTest::newRow("no such speed") << 0 << 7 << 0 << 1.0 << false;
    }

    // The old speed is set first, so each change starts from the state it names; after EndPlayback
    // the same handle is refused.
    void playbackSpeeds()
    {
        QFETCH(int, oldSpeed);
        QFETCH(int, newSpeed);
        QFETCH(int, result);
        QFETCH(double, deviceSpeed);
        QFETCH(bool, paused);
        Callbacks callbacks;
        int error = 0;
        const int handle = connection()->BeginPlayback(m_nLogin, 2, CTQConnect::PLAYBACK_BY_FILE,
                                                       longRecording(), &Callbacks::onBlock,
                                                       &Callbacks::onPosition, &callbacks, &error);
        QVERIFY(handle > 0);
        if (oldSpeed != 0)
            QCOMPARE(connection()->SetPlaybackSpeed(handle, oldSpeed, 0), oldSpeed);
        QCOMPARE(connection()->SetPlaybackSpeed(handle, newSpeed, oldSpeed), result);
        QCOMPARE(playbackStatus()["speed"].asDouble(), deviceSpeed);
        QCOMPARE(playbackStatus()["paused"].asBool(), paused);
        QCOMPARE(connection()->EndPlayback(handle), 1);
        QCOMPARE(connection()->SetPlaybackSpeed(handle, 33, 0), 0); // stopped: refused
    }

    // Paused through the library first, so the frame count is moved only by the seek: 30 seconds
    // at 10 frames a second gives 300 frames sent. A seek to 500 lies past the two-minute
    // recording and returns 0.
    void playbackPosition()
    {
        Callbacks callbacks;
        int error = 0;
        const int handle = connection()->BeginPlayback(m_nLogin, 2, CTQConnect::PLAYBACK_BY_FILE,
                                                       longRecording(), &Callbacks::onBlock,
                                                       &Callbacks::onPosition, &callbacks, &error);
        QVERIFY(handle > 0);
        QCOMPARE(OstrelLoader::instance().OSTREL_PlayBackControl(handle, OSTREL_PLAY_PAUSE, 0), 1);
        QCOMPARE(connection()->SetPlaybackPos(handle, 30), 1);
        QCOMPARE(playbackStatus()["sent"].asInt(), 300); // 10 frames a second
        QCOMPARE(connection()->SetPlaybackPos(handle, 500), 0);
        QCOMPARE(connection()->EndPlayback(handle), 1);
    }

    // Kind 1 plays by file and kind 2 by time. A missing begin time or kind 3 return -1 with no
    // library error; a recording the recorder lacks returns 0 with error -10010.
    void playbackKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("begin");
        QTest::addColumn<int>("expected"); // 1: a playback, else the result
        QTest::addColumn<int>("error");
        QTest::newRow("by file") << 1 << QByteArray("/rec/ch0/b.h264")
                                 << QByteArray("2024-07-05 08:10:00") << 1 << 0;
        QTest::newRow("by time") << 2 << QByteArray() << QByteArray("2024-07-05 08:09:00") << 1
                                 << 0;
        QTest::newRow("no begin time")
            << 1 << QByteArray("/rec/ch0/b.h264") << QByteArray() << -1 << 0;
        QTest::newRow("no such recording") << 1 << QByteArray("/rec/none.h264")
                                           << QByteArray("2024-07-05 08:10:00") << 0 << -10010;
        QTest::newRow("other kind")
            << 3 << QByteArray("/rec/ch0/b.h264") << QByteArray("2024-07-05 08:10:00") << -1 << 0;
    }

    // Plays at speed 35 so the end arrives quickly; both kinds must deliver 25 blocks before the
    // end position.
    void playbackKinds()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, begin);
        QFETCH(int, expected);
        QFETCH(int, error);
        Callbacks callbacks;
        const RECORD_FILE_INFO entry =
            recording(0, name.constData(), begin.constData(), "2024-07-05 08:10:01");
        int reported = 0;
        const int handle =
            connection()->BeginPlayback(m_nLogin, 0, kind, entry, &Callbacks::onBlock,
                                        &Callbacks::onPosition, &callbacks, &reported);
        QCOMPARE(reported, error);
        if (expected != 1) {
            QCOMPARE(handle, expected);
            return;
        }
        QVERIFY(handle > 0);
        QCOMPARE(connection()->SetPlaybackSpeed(handle, 35, 0), 35);
        QVERIFY(waitUntil([&] { return callbacks.ended(); }));
        QCOMPARE(callbacks.read(&Callbacks::blocks), 25);
        QCOMPARE(connection()->EndPlayback(handle), 1);
    }

    // The downloaded file's size must equal the total of the last position report. StopDownLoad(0)
    // is refused. A missing recording fails with a result of 0 or less, and the library's -10010
    // is logged exactly once.
    void download()
    {
        Callbacks callbacks;
        const QString path = m_files.filePath("download.h264");
        const int handle = connection()->StartDownLoad(m_nLogin, longRecording(),
                                                       QFile::encodeName(path).constData(),
                                                       &Callbacks::onPosition, &callbacks);
        QVERIFY(handle > 0);
        QVERIFY(waitUntil([&] { return callbacks.ended(); }));
        const auto positions = callbacks.read(&Callbacks::positions);
        QCOMPARE(QFileInfo(path).size(), qint64(positions.back().first));
        QCOMPARE(connection()->StopDownLoad(0), 0);
        QCOMPARE(connection()->StopDownLoad(handle), 1);

        const RECORD_FILE_INFO missing =
            recording(0, "/rec/none.h264", "2024-07-05 08:10:00", "2024-07-05 08:10:01");
        QVERIFY(connection()->StartDownLoad(m_nLogin, missing, QFile::encodeName(path).constData(),
                                            &Callbacks::onPosition, &callbacks) <= 0);
        QCOMPARE(m_log.count("LastError:-10010"), 1);
    }

    // 100000 bytes start an upgrade (100), an empty file gives 1007 and a path with no file 1016.
    void localUpgrade_data()
    {
        QTest::addColumn<int>("size"); // -1: no file
        QTest::addColumn<int>("code");
        QTest::newRow("firmware") << 100000 << 100;
        QTest::newRow("empty firmware") << 0 << 1007;
        QTest::newRow("no file") << -1 << 1016;
    }

    // A started upgrade must end in done; once stopped, its handle's state reads negative.
    void localUpgrade()
    {
        QFETCH(int, size);
        QFETCH(int, code);
        const QString path = size < 0 ? m_files.filePath("none.bin")
                                      : writeFile("firmware.bin", QByteArray(size, 'F'));
        Callbacks callbacks;
        QCOMPARE(connection()->StartLocalUpgrade(m_nLogin, path, &Callbacks::onUpgrade, &callbacks),
                 code);
        if (code != 100)
            return;
        QVERIFY(waitUntil([&] { return callbacks.upgradeFinished(); }));
        QCOMPARE(callbacks.read(&Callbacks::upgradeStates).back(), int(OSTREL_UPGRADE_DONE));
        connection()->StopUpgrade(callbacks.read(&Callbacks::lastUpgradeHandle));
        QVERIFY(connection()->GetUpgradeState(callbacks.read(&Callbacks::lastUpgradeHandle)) < 0);
    }

    // The recorder was built on 2024-7-5: asked with that date, it names a newer firmware, while
    // with 2025-2-3 the name stays empty. An empty firmware name gives 1007 and starting with the
    // named one gives 100.
    void onlineUpgrade()
    {
        QString newest;
        QCOMPARE(connection()->GetNewFirmwareVersion(m_nLogin, "2025-2-3", &newest), 1);
        QVERIFY(newest.isEmpty()); // the device already runs that build
        QCOMPARE(connection()->GetNewFirmwareVersion(m_nLogin, "2024-7-5", &newest), 1);
        QCOMPARE(newest, QStringLiteral("General_REC4_V2.11.R01"));
        QCOMPARE(connection()->StartOnlineUpgrade(m_nLogin, QString(), &Callbacks::onUpgrade,
                                                  &m_callbacks),
                 1007);
        Callbacks callbacks;
        QCOMPARE(
            connection()->StartOnlineUpgrade(m_nLogin, newest, &Callbacks::onUpgrade, &callbacks),
            100);
        QVERIFY(waitUntil([&] { return callbacks.upgradeFinished(); }));
        QCOMPARE(callbacks.read(&Callbacks::upgradeStates).back(), int(OSTREL_UPGRADE_DONE));
        connection()->StopUpgrade(callbacks.read(&Callbacks::lastUpgradeHandle));
    }

    // Flags fill 128 ints in two groups from 0 and from 64, -1 marking an unknown codec. A failing
    // read gives 1006 and sets all 128 back to -1; an unknown log-in gives 1016, for the ability
    // read as well.
    void encodeFormatsAndAbilities()
    {
        int flags[128] = {};
        QCOMPARE(connection()->GetEncodeFormats(m_nLogin, flags), 100);
        // Channel 4 is none of the device's: its codec is unknown.
        QCOMPARE(QVector<int>({flags[0], flags[1], flags[2], flags[3], flags[4]}),
                 QVector<int>({1, 0, 1, 0, -1}));
        QCOMPARE(QVector<int>({flags[64], flags[65], flags[66], flags[67], flags[127]}),
                 QVector<int>({1, 1, 1, 0, -1}));
        // A read that fails is a failure, and every codec is unknown after it.
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 getjson -10005").arg(kRecorder)).isNull());
        QCOMPARE(connection()->GetEncodeFormats(m_nLogin, flags), 1006);
        QCOMPARE(std::count(flags, flags + 128, -1), 128);
        QCOMPARE(connection()->GetEncodeFormats(424242, flags), 1016);

        char text[102400] = {};
        QCOMPARE(connection()->GetChannelAbility(m_nLogin, "ChannelSystemFunction@SupportIPCTalk",
                                                 text, sizeof text),
                 100);
        Json::Value reply;
        QVERIFY(JsonText::parseObject(text, reply));
        QCOMPARE(reply["SupportIPCTalk"].size(), 4u);
        QCOMPARE(connection()->GetChannelAbility(424242, "ChannelSystemFunction@SupportIPCTalk",
                                                 text, sizeof text),
                 1016);
        QCOMPARE(m_log.count("OSTREL_GetChannelAbility_Json Name:ChannelSystemFunction@"
                             "SupportIPCTalk Ret:0"),
                 1);
    }

    // The recorder reports two-lens zoom for channel 0 in both modes, with maximum 4; a set 2.5 on
    // stream 0 reads back as 2.5.
    void twoLensZoom()
    {
        QVERIFY(connection()->GetScaleTwoLensAbility(m_nLogin, 0, true));
        QVERIFY(connection()->GetScaleTwoLensAbility(m_nLogin, 0, false));
        float times = -1;
        float maxTimes = -1;
        QCOMPARE(connection()->GetScaleTwoLensConfig(m_nLogin, 0, 0, &times, false, &maxTimes), 1);
        QCOMPARE(times, 0.0f);
        QCOMPARE(maxTimes, 4.0f);
        QCOMPARE(connection()->SetScaleTwoLensConfig(m_nLogin, 0, 0, 0.0f, 2.5f), 1);
        QCOMPARE(connection()->GetScaleTwoLensConfig(m_nLogin, 0, 0, &times, false, &maxTimes), 1);
        QCOMPARE(times, 2.5f);
        // Reading stream 0 sets stream 1 back to 1x and stream 0 to what it reads.
        std::map<int, double> zoom;
        const Json::Value status = m_device.status(kRecorder);
        for (const Json::Value& entry : status["scaleTimes"]) {
            if (entry["channel"].asInt() == 0)
                zoom[entry["stream"].asInt()] = entry["times"].asDouble();
        }
        QCOMPARE(zoom[0], 2.5);
        QCOMPARE(zoom[1], 0.0);

        // A plain camera has no two-lens zoom for channel -1 or in the second mode, yet reading
        // its configuration still returns 1.
        DEV_SESSION_INFO record{};
        setText(record.szIP, "127.0.0.1");
        record.nPort = m_device.port(kCamera);
        setText(record.szUser, "admin");
        setText(record.szPassword, "camera1");
        int code = 0;
        const int camera = connection()->ConnectDevice(&record, &code);
        QVERIFY(camera > 0);
        QVERIFY(!connection()->GetScaleTwoLensAbility(camera, -1, true));
        QVERIFY(!connection()->GetScaleTwoLensAbility(camera, 0, false));
        QCOMPARE(connection()->GetScaleTwoLensConfig(camera, 0, 0, &times, true, &maxTimes), 1);
        QCOMPARE(maxTimes, 8.0f); // the camera does not say
        connection()->DisconnectDevice(camera);
    }

    // 40 bytes are written (100); 70 KiB exceed 64 KiB and give 1015; no file gives 1020; the
    // recorder failing setconfig with -11401 gives 1013, as MapOstrelError maps it.
    void importConfiguration_data()
    {
        QTest::addColumn<int>("size"); // -1: no file
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("configuration") << 40 << QString() << 100;
        QTest::newRow("over 64 KiB") << 70 * 1024 << QString() << 1015;
        QTest::newRow("no file") << -1 << QString() << 1020;
        QTest::newRow("device must restart") << 40 << QStringLiteral("setconfig -11401") << 1013;
    }

    // The recorder's count of written configurations must grow by one only on 100, and reading
    // configuration 51 back must give the same bytes.
    void importConfiguration()
    {
        QFETCH(int, size);
        QFETCH(QString, fault);
        QFETCH(int, code);
        const QByteArray content(qMax(size, 0), 'c');
        const QString path =
            size < 0 ? m_files.filePath("none.cfg") : writeFile("import.cfg", content);
        if (!fault.isEmpty())
            QVERIFY(!m_device.control(QStringLiteral("fail %1 %2").arg(kRecorder, fault)).isNull());
        const int written = int(m_device.status(kRecorder)["writtenConfigs"].size());
        QCOMPARE(
            connection()->ImportFile(0, m_nLogin, 0, path, &Callbacks::onTransfer, &m_callbacks),
            code);
        QCOMPARE(int(m_device.status(kRecorder)["writtenConfigs"].size()),
                 written + (code == 100 ? 1 : 0));
        if (code == 100) {
            char read[256] = {};
            int length = 0;
            QCOMPARE(OstrelLoader::instance().OSTREL_GetDevConfig(m_nLogin, 51, -1, read,
                                                                  sizeof read, &length, 3000),
                     1);
            QCOMPARE(QByteArray(read, length), content);
        }
    }

    // Per kind: 1 a sound file with purpose 1; 2 and 3 alarm voices with purposes 0 and 7; 4 a
    // camera's alarm voice. Channel 255 means every channel. An empty file gives 109, a refused
    // announcement 1016, a refused transfer 1013 and kind 7 1020.
    void importFiles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("purpose");
        QTest::newRow("sound file") << 1 << 0 << 3000 << QString() << 100 << 1;
        QTest::newRow("alarm voice, every channel") << 2 << 255 << 800 << QString() << 100 << 0;
        QTest::newRow("alarm voice, purpose 7") << 3 << 1 << 800 << QString() << 100 << 7;
        QTest::newRow("alarm voice of a camera") << 4 << 0 << 800 << QString() << 100 << 0;
        QTest::newRow("empty file") << 2 << 0 << 0 << QString() << 109 << 0;
        QTest::newRow("announcement refused")
            << 1 << 0 << 3000 << QStringLiteral("operation -10009") << 1016 << 0;
        QTest::newRow("transfer refused")
            << 1 << 0 << 3000 << QStringLiteral("sendfile -11401") << 1013 << 0;
        QTest::newRow("unknown kind") << 7 << 0 << 3000 << QString() << 1020 << 0;
    }

    void importFiles()
    {
        QFETCH(int, kind);
        QFETCH(int, channel);
        QFETCH(int, size);
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(int, purpose);
        // The data tag is part of the file name, so each row writes its own file.
        const QString path = writeFile(QStringLiteral("voice%1.pcm").arg(QTest::currentDataTag()),
                                       QByteArray(size, 'v'));
        if (!fault.isEmpty())
            QVERIFY(!m_device.control(QStringLiteral("fail %1 %2").arg(kRecorder, fault)).isNull());
        Callbacks callbacks;
        QCOMPARE(connection()->ImportFile(kind, m_nLogin, channel, path, &Callbacks::onTransfer,
                                          &callbacks),
                 code);
        if (code != 100)
            return;
        QVERIFY(waitUntil([&] { return !callbacks.read(&Callbacks::transfers).empty(); }));
        // The first transfer report must be result 1 with value 0.
        QCOMPARE(callbacks.read(&Callbacks::transfers)[0], std::make_pair(1, 0));
        const Json::Value files = m_device.status(kRecorder)["files"];
        const Json::Value file = files[files.size() - 1];
        QCOMPARE(file["size"].asInt(), size);
        QCOMPARE(file["purpose"].asInt(), purpose);
        const Json::Value announced = file["announcement"];
        // For kinds 2 and 3 the announcement names the channel twice; channel 255 is announced as
        // -1.
        if (kind == 2 || kind == 3) {
            const int expected = channel == 255 ? -1 : channel;
            QCOMPARE(announced["Channel"][0].asInt(), expected);
            QCOMPARE(announced["Parameter"]["Channel"][0].asInt(), expected);
        }
    }

    // A sent file gives 1, a description that is not JSON -1, and a missing file -2.
    void sendAudioFile_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("result");
        const QByteArray description("{\"Action\": \"Send\",\"FileType\": 1,\"FilePurpose\": 0,"
                                     "\"FileSize\": 500,\"FileName\": \"customAlarmVoice.pcm\"}");
        QTest::newRow("sent") << description << true << 1;
        QTest::newRow("description refused") << QByteArray("not json") << true << -1;
        QTest::newRow("no file") << description << false << -2;
    }

    void sendAudioFile()
    {
        QFETCH(QByteArray, description);
        QFETCH(bool, fileExists);
        QFETCH(int, result);
        const QString path = fileExists ? writeFile("customAlarmVoice.pcm", QByteArray(500, 'a'))
                                        : m_files.filePath("missing.pcm");
        Callbacks callbacks;
        // Here the user pointer comes before the callback, the reverse of ImportFile.
        QCOMPARE(connection()->SendAudioFile(m_nLogin, QFile::encodeName(path).constData(),
                                             description.constData(), &callbacks,
                                             &Callbacks::onTransfer),
                 result);
        if (result == 1)
            QVERIFY(waitUntil([&] { return !callbacks.read(&Callbacks::transfers).empty(); }));
    }

    // -11613 maps to 1016 here, while log-in turns it into 1012; 0 falls to 1016 too.
    void generalErrorMapping()
    {
        QCOMPARE(CTQConnect::MapOstrelError(-11401), 1013);
        QCOMPARE(CTQConnect::MapOstrelError(-11613), 1016);
        QCOMPARE(CTQConnect::MapOstrelError(-10005), 1006);
        QCOMPARE(CTQConnect::MapOstrelError(-11302), 106);
        QCOMPARE(CTQConnect::MapOstrelError(0), 1016);
    }

    // A refused copy leaves the field as it was: 64 digits do not fit szIP, and a text with an
    // embedded NUL is refused; 63 bytes fit szUser whole.
    void pageTextsThatDoNotFitAreRefused()
    {
        DEV_SESSION_INFO record{};
        setText(record.szIP, "127.0.0.1");
        QVERIFY(!copyRecordText(record.szIP, QByteArray(64, '1')));
        QCOMPARE(QByteArray(record.szIP), QByteArray("127.0.0.1"));
        QVERIFY(!copyRecordText(record.szUser, QByteArray("ad\0min", 6)));
        QVERIFY(copyRecordText(record.szUser, QByteArray(63, 'u')));
        QCOMPARE(QByteArray(record.szUser), QByteArray(63, 'u'));
    }
};

QTEST_GUILESS_MAIN(TestCTQConnect)
#include "tst_ctqconnect.moc"
