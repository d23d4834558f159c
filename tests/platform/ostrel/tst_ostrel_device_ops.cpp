// Upgrades, configuration, JSON operations and abilities, file transfer and talk against the
// simulated device program.
#include <QtTest>

#include <mutex>

#include "DeviceProgram.h"
#include "LibraryEvents.h"
#include "platform/ostrel/Ostrel.h"
#include "platform/ostrel/wire/OstrelWire.h"

namespace {

// Both serials are served by the one program that initTestCase starts from recorder4.json. The
// recorder holds the main session; the camera is logged in only where a test needs it.
const QString kRecorder = QStringLiteral("TSTREC0004");
const QString kCamera = QStringLiteral("TSTCAM0001");

// Collects the progress callbacks of one upgrade. The mutex guards reports because the test reads
// them through finished() and all() while callbacks may still be arriving.
struct UpgradeReports {
    struct Report {
        int login, handle, total, sent, state;
    };
    std::mutex mutex;
    std::vector<Report> reports;

    // user is the UpgradeReports passed to the start call. The upgrade state is read during the
    // callback, so each stored report carries the state as it was at that moment.
    static void onProgress(int login, int handle, int total, int sent, void* user)
    {
        auto* self = static_cast<UpgradeReports*>(user);
        const int state = OSTREL_GetUpgradeState(handle);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->reports.push_back({login, handle, total, sent, state});
    }
    // Returns a copy taken under the lock, so callers can walk through it without holding the
    // mutex.
    std::vector<Report> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    // True once the latest report is DONE or FAILED. It stays false while no report has arrived
    // yet.
    bool finished()
    {
        const std::vector<Report> seen = all();
        return !seen.empty() && (seen.back().state == OSTREL_UPGRADE_DONE ||
                                 seen.back().state == OSTREL_UPGRADE_FAILED);
    }
};

// Holds the result callbacks of one file transfer. released stays -1 until the callback runs, then
// holds what the release call inside it returned.
struct TransferResults {
    std::mutex mutex;
    std::vector<std::pair<int, int>> results;
    int released = -1;

    static void onResult(int handle, int result, int value, int, void* user)
    {
        auto* self = static_cast<TransferResults*>(user);
        // As the plug-in does: release the transfer from inside its own callback.
        const int released = OSTREL_FileTransferControl(handle, OSTREL_TRANSFER_RELEASE);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->results.push_back({result, value});
        self->released = released;
    }
    // Polled by waitUntil until the single expected result has arrived.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
};

// Collects the talk audio the device sends back. Only blocks flagged OSTREL_FRAME_AUDIO are
// stored, so count() counts audio blocks only.
struct TalkAudio {
    std::mutex mutex;
    QList<QByteArray> blocks;
    static void onAudio(int, const char* data, int length, int flag, void* user)
    {
        auto* self = static_cast<TalkAudio*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (flag == OSTREL_FRAME_AUDIO)
            self->blocks.append(QByteArray(data, length));
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size();
    }
};

// Builds one 168-byte talk block: a fixed 8-byte header followed by 160 copies of fill. Because
// each block in a loop uses a different fill, the echoed order can be compared; for example, fill
// 3 gives the header and then 160 bytes of 0x03.
QByteArray audioBlock(int fill)
{
    // The explicit length of 8 is needed because the literal begins with zero bytes and would
    // otherwise be cut at the first one.
    QByteArray block("\x00\x00\x01\xFA\x0E\x02\xA0\x00", 8);
    return block + QByteArray(160, char(fill));
}

// Computes the value the device program's stored checksum is compared against. For each byte, it
// xors the byte into a 32-bit value and then multiplies by a fixed constant, wrapping on overflow.
// The result is written in lowercase hex padded to eight digits, so 0xabc becomes "00000abc".
QString checksumOf(const QByteArray& content)
{
    quint32 hash = 2166136261u;
    for (char byte : content) {
        hash ^= uchar(byte);
        hash *= 16777619u;
    }
    return QString::number(hash, 16).rightJustified(8, QLatin1Char('0'));
}

// Parses text with OstrelWire::parse and returns the value. The parse result is ignored; the tests
// notice bad text through the fields they compare.
Json::Value parsed(const char* text)
{
    Json::Value value;
    OstrelWire::parse(text, value);
    return value;
}

} // namespace

class TestOstrelDeviceOps : public QObject
{
    Q_OBJECT

private:
    // Logs in as admin through the program helper, which is given OSTREL_Login as the function to
    // call. It returns the login handle, which the callers require to be positive.
    int login(const QString& serial, const char* password)
    {
        return m_device.loginAsAdmin(OSTREL_Login, serial, password);
    }

    // Writes content to a file of that name inside m_files and returns the full path. A file
    // already there with the same name is replaced, so tests can reuse names.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

    // Announces the next file to be sent on m_nLogin through an OPFile JSON operation that carries
    // purpose, size and name. It returns true only when the call returns 1. For example,
    // announce(100, "lonely.pcm", 0) sends FilePurpose 0, FileSize 100 and FileName lonely.pcm.
    // The announced size may differ from the file that is actually sent.
    bool announce(int size, const char* name, int purpose)
    {
        const QByteArray description =
            QStringLiteral("{\"Action\": \"Send\",\"FileType\": 1,\"FilePurpose\": %1,"
                           "\"FileSize\": %2,\"FileName\": \"%3\"}")
                .arg(purpose)
                .arg(size)
                .arg(QString::fromLatin1(name))
                .toLatin1();
        return OSTREL_SetDevOperation_Json(m_nLogin, "OPFile", 3500, -1, description.constData(),
                                           5000) == 1;
    }

    DeviceProgram m_device;
    LibraryEvents m_events;
    QTemporaryDir m_files;
    // One session is opened in initTestCase and closed in cleanupTestCase, and every test shares
    // it. Device-side records such as files and tasks therefore build up across tests in the order
    // they run.
    int m_nLogin = 0;

private slots:
    // Starts the device program, sets up library events and then logs into the recorder. The login
    // comes last because it needs the running program.
    void initTestCase()
    {
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        QVERIFY(m_events.init());
        m_nLogin = login(kRecorder, "secret4");
        QVERIFY(m_nLogin > 0);
    }

    void cleanupTestCase() { OSTREL_Logout(m_nLogin); }

    void localUpgradeReachesItsFinalState()
    {
        // A firmware file of 300000 bytes, all of them 'F'.
        const QString firmware = writeFile("firmware.bin", QByteArray(300000, 'F'));
        UpgradeReports reports;
        const int handle =
            OSTREL_StartUpgrade(m_nLogin, QFile::encodeName(firmware).constData(),
                                OSTREL_UPGRADE_LOCAL_FILE, &UpgradeReports::onProgress, &reports);
        QVERIFY(handle > 0);
        // Waits until the latest report is DONE or FAILED.
        QVERIFY(waitUntil([&] { return reports.finished(); }));
        const std::vector<UpgradeReports::Report> seen = reports.all();
        // The last report must be DONE and the one before it WRITING, so the writing stage is
        // reported before completion.
        QCOMPARE(seen.back().state, int(OSTREL_UPGRADE_DONE));
        QCOMPARE(seen[seen.size() - 2].state, int(OSTREL_UPGRADE_WRITING));
        int sent = 0;
        // Every report must name the same login, handle and total. sent must never go down and
        // must end at the full 300000.
        for (const UpgradeReports::Report& report : seen) {
            QCOMPARE(report.login, m_nLogin);
            QCOMPARE(report.handle, handle);
            QCOMPARE(report.total, 300000);
            QVERIFY(report.sent >= sent);
            sent = report.sent;
        }
        QCOMPARE(sent, 300000);
        // The state stays readable as DONE until the handle is closed. After closing, a negative
        // state shows the handle is no longer known.
        QCOMPARE(OSTREL_GetUpgradeState(handle), int(OSTREL_UPGRADE_DONE));
        QCOMPARE(OSTREL_CloseUpgrade(handle), 1);
        QVERIFY(OSTREL_GetUpgradeState(handle) < 0);
        // The device's status lists the first upgrade with the bytes it received and the file's
        // base name, not the full path.
        const Json::Value upgrade = m_device.status(kRecorder)["upgrades"][0];
        QCOMPARE(upgrade["received"].asInt(), 300000);
        QCOMPARE(upgrade["name"].asString(), std::string("firmware.bin"));
    }

    void onlineUpgradeFetchesTheNewestFirmware()
    {
        // Config block 192 fills exactly 2884 bytes: a NUL-terminated firmware name at the start
        // and another string at offset 128.
        char record[2884];
        int length = 0;
        QCOMPARE(OSTREL_GetDevConfig(m_nLogin, 192, -1, record, sizeof record, &length, 20000), 1);
        QCOMPARE(length, 2884);
        QCOMPARE(QByteArray(record + 128), QByteArray("2025-2-3"));
        // Built from the record's start, newest stops at the first NUL, so it holds only the
        // firmware name.
        const QByteArray newest(record);
        QCOMPARE(newest, QByteArray("General_REC4_V2.11.R01"));

        UpgradeReports reports;
        const int handle =
            OSTREL_StartUpgradeOnline(m_nLogin, newest.constData(), OSTREL_UPGRADE_ONLINE,
                                      &UpgradeReports::onProgress, &reports);
        QVERIFY(handle > 0);
        QVERIFY(waitUntil([&] { return reports.finished(); }));
        QCOMPARE(reports.all().back().state, int(OSTREL_UPGRADE_DONE));
        // The online fetch reports 200000 bytes sent. That size comes from the device program, not
        // from any local file.
        QCOMPARE(reports.all().back().sent, 200000);
        QCOMPARE(OSTREL_CloseUpgrade(handle), 1);
    }

    // Each row chooses online or local, a firmware name or a local file, and the last error
    // expected. For local rows, "empty" writes an empty file now and "missing" gives a path that
    // is never written.
    void refusedUpgrades_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<int>("error");
        QTest::newRow("empty file") << false << QByteArray("empty") << -512;
        QTest::newRow("missing file") << false << QByteArray("missing") << -10010;
        QTest::newRow("unknown firmware") << true << QByteArray("General_REC4_V9") << -512;
        QTest::newRow("no firmware") << true << QByteArray() << -512;
    }

    void refusedUpgrades()
    {
        QFETCH(bool, online);
        QFETCH(QByteArray, firmware);
        QFETCH(int, error);
        UpgradeReports reports;
        int handle = 0;
        if (online) {
            handle =
                OSTREL_StartUpgradeOnline(m_nLogin, firmware.constData(), OSTREL_UPGRADE_ONLINE,
                                          &UpgradeReports::onProgress, &reports);
        } else {
            const QString path = firmware == "empty" ? writeFile("empty.bin", QByteArray())
                                                     : m_files.filePath("missing.bin");
            handle = OSTREL_StartUpgrade(m_nLogin, QFile::encodeName(path).constData(),
                                         OSTREL_UPGRADE_LOCAL_FILE, &UpgradeReports::onProgress,
                                         &reports);
        }
        // A refused start returns handle 0 and does not leave the upgrade running.
        QCOMPARE(handle, 0);
        QCOMPARE(OSTREL_GetLastError(), error);
        // After a refusal, the first session must list no tasks.
        QCOMPARE(m_device.status(kRecorder)["sessions"][0]["tasks"].size(), 0u);
    }

    void configurationBlocks()
    {
        char buffer[256] = {};
        int length = 0;
        QCOMPARE(OSTREL_GetDevConfig(m_nLogin, 51, -1, buffer, sizeof buffer, &length, 3000), 1);
        // Block 51 is read and block 52 is written; after the write, block 51 reads back exactly
        // what was written.
        QCOMPARE(QByteArray(buffer, length), QByteArray("[Production]\nModel=REC4\n"));

        const QByteArray written("[Production]\nModel=REC4\nRegion=AU\n");
        QCOMPARE(OSTREL_SetDevConfig(m_nLogin, 52, -1, written.constData(), written.size(), 8000),
                 1);
        QCOMPARE(OSTREL_GetDevConfig(m_nLogin, 51, -1, buffer, sizeof buffer, &length, 3000), 1);
        QCOMPARE(QByteArray(buffer, length), written);

        // A reply that does not fit is refused whole, with the size it needs.
        QCOMPARE(OSTREL_GetDevConfig(m_nLogin, 51, -1, buffer, 10, &length, 3000), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_BUFFER_SMALL));
        // Here the written block is 34 bytes (13 + 11 + 10), so the 10-byte buffer is too small
        // and length reports 34.
        QCOMPARE(length, written.size());

        // An unknown block number is refused as unsupported.
        QCOMPARE(OSTREL_GetDevConfig(m_nLogin, 4242, -1, buffer, sizeof buffer, &length, 3000), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_UNSUPPORTED));

        // The injected failure applies to the next setconfig request. SetDevConfig then returns
        // the code itself rather than 0, and the last error matches it.
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 setconfig -11401").arg(kRecorder)).isNull());
        QCOMPARE(OSTREL_SetDevConfig(m_nLogin, 52, -1, written.constData(), written.size(), 8000),
                 -11401);
        QCOMPARE(OSTREL_GetLastError(), -11401);
        // Null data with a non-zero length returns the parameter error code directly.
        QCOMPARE(OSTREL_SetDevConfig(m_nLogin, 52, -1, nullptr, 5, 8000),
                 int(OSTREL_ERR_PARAMETER));
    }

    void jsonConfigurationAndAbilities()
    {
        char text[4096];
        int length = 0;
        QCOMPARE(OSTREL_GetDevConfig_Json(m_nLogin, "AVEnc.A3Encode", 1042, -1, text, sizeof text,
                                          &length, 20000),
                 1);
        Json::Value reply = parsed(text);
        // The reported length leaves out the terminating NUL, so it equals strlen of the text.
        QCOMPARE(int(strlen(text)), length);
        // Each JSON reply stores its payload under the key given by its own Name field.
        const Json::Value formats = reply[reply["Name"].asString()];
        // Four entries, one per channel, each listing the main and extra stream formats.
        QCOMPARE(formats.size(), 4u);
        const char* mains[] = {"H.264", "H.265", "H.264", "H.265"};
        const char* extras[] = {"H.264", "H.264", "H.264", "H.265"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(formats[i]["MainFormat"].asString(), std::string(mains[i]));
            QCOMPARE(formats[i]["ExtraFormat"].asString(), std::string(extras[i]));
        }

        QCOMPARE(OSTREL_GetDevConfig_Json(m_nLogin, "bypass@SystemFunction", 1362, -1, text,
                                          sizeof text, &length, 20000),
                 1);
        reply = parsed(text);
        QVERIFY(reply[reply["Name"].asString()]["OtherFunction"]["SupportScaleTwoLens"].asBool());
        // The same request with a 16-byte buffer is refused as too small.
        QCOMPARE(OSTREL_GetDevConfig_Json(m_nLogin, "bypass@SystemFunction", 1362, -1, text, 16,
                                          &length, 20000),
                 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_BUFFER_SMALL));
        // An unknown configuration name returns 0.
        QCOMPARE(
            OSTREL_GetDevConfig_Json(m_nLogin, "No.Such", 1, -1, text, sizeof text, &length, 20000),
            0);

        QCOMPARE(OSTREL_GetChannelAbility_Json(m_nLogin, "ChannelSystemFunction@SupportIPCTalk", -1,
                                               text, sizeof text, &length, 20000),
                 1);
        reply = parsed(text);
        // A successful ability reply carries Ret 100.
        QCOMPARE(reply["Ret"].asInt(), 100);
        const Json::Value talk = reply[reply["Name"].asString()];
        QCOMPARE(talk.size(), 4u);
        // Channel 0 can talk and channels 1 and 3 cannot; channel 2 is not checked.
        // talkWithChannels relies on channels 0 and 1 behaving this way.
        QVERIFY(talk[0].asBool() && !talk[1].asBool() && !talk[3].asBool());

        // GetAbilityByPath returns 1 when the flag at the path is true, and 0 for the other flag
        // checked here.
        QCOMPARE(OSTREL_GetAbilityByPath(m_nLogin,
                                         "SystemFunction/OtherFunction/SupportScaleTwoLens", 10000),
                 1);
        QCOMPARE(OSTREL_GetAbilityByPath(
                     m_nLogin, "SystemFunction/OtherFunction/SupportGunBallTwoSensorCamera", 10000),
                 0);
    }

    void twoLensZoomOperations()
    {
        char text[4096];
        int length = 0;
        QCOMPARE(OSTREL_GetDevOperation_Json(m_nLogin, "OPSensorGet", 3034, 0,
                                             "[{\"StreamType\":0}]", text, sizeof text, &length,
                                             20000),
                 1);
        // On the recorder, channel 0 starts at Times 0 with MaxTimes 4.
        Json::Value entry = parsed(text)["OPSensorGet"][0];
        QCOMPARE(entry["Times"].asDouble(), 0.0);
        QCOMPARE(entry["MaxTimes"].asDouble(), 4.0);

        // Switching the zoom to 2.5 is kept, as the read that follows shows.
        QCOMPARE(OSTREL_SetDevOperation_Json(m_nLogin, "OPScaleTimesSwitch", 3032, 0,
                                             "[{\"StreamType\":0,\"TimesOri\":0.0,\"Times\":2.5}]",
                                             20000),
                 1);
        QCOMPARE(OSTREL_GetDevOperation_Json(m_nLogin, "OPSensorGet", 3034, 0,
                                             "[{\"StreamType\":0}]", text, sizeof text, &length,
                                             20000),
                 1);
        QCOMPARE(parsed(text)["OPSensorGet"][0]["Times"].asDouble(), 2.5);
        // An unknown operation returns 0 with the unsupported error.
        QCOMPARE(OSTREL_SetDevOperation_Json(m_nLogin, "OPNoSuch", 1, 0, "{}", 20000), 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_UNSUPPORTED));

        const int camera = login(kCamera, "camera1");
        QVERIFY(camera > 0);
        // The camera answers OPSensorGet on channel -1, but its entry has no MaxTimes.
        QCOMPARE(OSTREL_GetDevOperation_Json(camera, "OPSensorGet", 3034, -1,
                                             "[{\"StreamType\":0}]", text, sizeof text, &length,
                                             20000),
                 1);
        QVERIFY(!parsed(text)["OPSensorGet"][0].isMember("MaxTimes"));
        OSTREL_Logout(camera);
    }

    // Columns are the announced size, the bytes actually sent, the refusal code injected (0 for
    // none), and the result and value the callback must report. A refusal code comes back as the
    // value, sending 2000 bytes after announcing 10 fails with 1016, and an empty file announced
    // as 0 completes.
    void fileTransfer_data()
    {
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("value");
        QTest::newRow("taken") << 2000 << 2000 << 0 << 1 << 0;
        QTest::newRow("refused by the device") << 2000 << 2000 << 1045 << 2 << 1045;
        QTest::newRow("not as announced") << 10 << 2000 << 0 << 2 << 1016;
        QTest::newRow("empty") << 0 << 0 << 0 << 1 << 0;
    }

    void fileTransfer()
    {
        QFETCH(int, announced);
        QFETCH(int, size);
        QFETCH(int, refusal);
        QFETCH(int, result);
        QFETCH(int, value);
        QByteArray content(size, '\0');
        // Each byte is i*7 cut to eight bits; for example, i = 40 gives 280, which is stored as
        // 24. The content is therefore not uniform and the checksum comparison means something.
        for (int i = 0; i < size; ++i)
            content[i] = char(i * 7);
        const QString path = writeFile("customAlarmVoice.pcm", content);
        // refuse-file makes the device refuse the next file with the given code.
        if (refusal)
            QVERIFY(
                !m_device.control(QStringLiteral("refuse-file %1 %2").arg(kRecorder).arg(refusal))
                     .isNull());
        // The announcement must come before the send, which takes the file's name and size from
        // it.
        QVERIFY(announce(announced, "customAlarmVoice.pcm", 7));
        TransferResults results;
        const int handle = OSTREL_SendFileDataToDevice(
            m_nLogin, QFile::encodeName(path).constData(), &TransferResults::onResult, &results);
        QVERIFY(handle > 0);
        // Waits until exactly one result has arrived.
        QVERIFY(waitUntil([&] { return results.count() == 1; }));
        QCOMPARE(results.results[0], std::make_pair(result, value));
        // Releasing from inside the callback returned 1. A second release of the same handle then
        // returns 0.
        QCOMPARE(results.released, 1);
        QCOMPARE(OSTREL_FileTransferControl(handle, OSTREL_TRANSFER_RELEASE), 0);
        const Json::Value files = m_device.status(kRecorder)["files"];
        // Only a completed transfer is checked against the device's file list, where the newest
        // file is the last entry.
        if (result == OSTREL_TRANSFER_DONE) {
            const Json::Value file = files[files.size() - 1];
            QCOMPARE(file["name"].asString(), std::string("customAlarmVoice.pcm"));
            QCOMPARE(file["purpose"].asInt(), 7);
            QCOMPARE(file["size"].asInt(), size);
            QCOMPARE(QString::fromStdString(file["checksum"].asString()), checksumOf(content));
        }
    }

    void fileTransferNeedsAnAnnouncementAndAFile()
    {
        TransferResults results;
        const QString path = writeFile("lonely.pcm", QByteArray(100, 'x'));
        // With no announcement pending, the send is refused as unsupported. This depends on each
        // earlier transfer having used up its own announcement.
        QCOMPARE(OSTREL_SendFileDataToDevice(m_nLogin, QFile::encodeName(path).constData(),
                                             &TransferResults::onResult, &results),
                 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_UNSUPPORTED));
        QVERIFY(announce(100, "lonely.pcm", 0));
        // Once a file is announced, a path that does not exist is refused with the no-file error.
        QCOMPARE(OSTREL_SendFileDataToDevice(m_nLogin, "/no/such/file.pcm",
                                             &TransferResults::onResult, &results),
                 0);
        QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_NO_FILE));
    }

    void talkAudioIsEchoed()
    {
        TalkAudio audio;
        // Starts talk with the recorder as a whole, not with one of its channels.
        const int talk = OSTREL_StartVoiceCom_MR(m_nLogin, &TalkAudio::onAudio, &audio);
        QVERIFY(talk > 0);
        QList<QByteArray> sent;
        for (int i = 0; i < 5; ++i) {
            sent.append(audioBlock(i));
            QCOMPARE(OSTREL_SendVoiceComData(talk, sent.last().constData(), sent.last().size()), 1);
        }
        // The call accepts data that is not audio and returns 1, but the device counts it as
        // rejected and sends nothing back. The echo count therefore stays at five.
        QCOMPARE(OSTREL_SendVoiceComData(talk, "not audio", 9), 1);
        QVERIFY(waitUntil([&] { return audio.count() == 5; }));
        // The five blocks must come back unchanged and in the order they were sent.
        QCOMPARE(audio.blocks, sent);
        // The talk is the first task of the first session, with five blocks taken and one
        // rejected.
        const Json::Value task = m_device.status(kRecorder)["sessions"][0]["tasks"][0];
        QCOMPARE(task["blocks"].asInt(), 5);
        QCOMPARE(task["rejected"].asInt(), 1);
        QCOMPARE(OSTREL_StopVoiceCom(talk), 1);
        // Once talk has stopped, sending on its handle returns 0.
        QCOMPARE(OSTREL_SendVoiceComData(talk, sent[0].constData(), sent[0].size()), 0);
    }

    void talkWithChannels_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("channel"); // -2: the device itself
        QTest::addColumn<bool>("allowed");
        // Channel -1 means any channel and is accepted on the recorder.
        QTest::newRow("any channel") << kRecorder << -1 << true;
        QTest::newRow("channel that talks") << kRecorder << 0 << true;
        QTest::newRow("channel that does not") << kRecorder << 1 << false;
        QTest::newRow("camera without talk") << kCamera << -2 << false;
    }

    void talkWithChannels()
    {
        QFETCH(QString, serial);
        QFETCH(int, channel);
        QFETCH(bool, allowed);
        // The recorder rows reuse the shared session; the camera row logs in for this row only and
        // logs out at the end.
        const int session = serial == kRecorder ? m_nLogin : login(kCamera, "camera1");
        QVERIFY(session > 0);
        TalkAudio audio;
        // The value -2 selects talk with the device as a whole; every other value is passed to the
        // channel call.
        const int talk =
            channel == -2
                ? OSTREL_StartVoiceCom_MR(session, &TalkAudio::onAudio, &audio)
                : OSTREL_StartVoiceCom_NVR_IPC(session, channel, &TalkAudio::onAudio, &audio);
        QCOMPARE(talk > 0, allowed);
        // An allowed talk must stop cleanly. A refused one must leave the unsupported error.
        if (talk > 0)
            QCOMPARE(OSTREL_StopVoiceCom(talk), 1);
        else
            QCOMPARE(OSTREL_GetLastError(), int(OSTREL_ERR_UNSUPPORTED));
        if (session != m_nLogin)
            OSTREL_Logout(session);
    }
};

QTEST_GUILESS_MAIN(TestOstrelDeviceOps)
#include "tst_ostrel_device_ops.moc"
