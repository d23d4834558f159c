// The device-facing requests of the settings and production pages against the simulated
// device, through the dispatcher: the colour page's own log-in and stream, the newest
// firmware, online and local upgrades with their progress, and the production configuration
// copied into a case file and back.
#include <QtTest>

#include "DispatcherProbe.h"
#include "platform/pictor/Pictor.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/platform/ostrel/OstrelLibrary.h"
#include "tests/support/ScratchBin.h"

namespace {

// Serials of the two simulated devices. kRecorder is logged in from the start; kCamera is used
// only in the last test.
const QString kRecorder = QStringLiteral("TSTMNT0001");
const QString kCamera = QStringLiteral("TSTMNT0002");
// The decoder port the colour page plays on; colourPictures and colourFailures use it directly.
constexpr int kColourPort = 320;

template <size_t N> void setText(char (&field)[N], const QByteArray& text)
{
    // Fails the test when copyRecordText reports false.
    QVERIFY(copyRecordText(field, text));
}

bool isUpgradeEvent(const QJsonObject& message)
{
    // Upgrade progress arrives as event 3/0, not as an answer with Msg.
    return message.value("MainEvent") == 3 && message.value("SubEvent") == 0;
}

bool isFinalUpgradeEvent(const QJsonObject& message)
{
    // Status 1 or 3 ends the collection in upgrade(); statuses 0 and 2 are progress.
    const int status = message.value("Data").toObject().value("Status").toInt();
    return isUpgradeEvent(message) && (status == 1 || status == 3);
}

} // namespace

// One simulated device program and one probe serve all slots in order. The dispatcher's record
// stays logged in to kRecorder until the last test switches it to kCamera.
class TestDeviceMaintenance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    ScratchBin m_bin;
    DeviceProgram m_device;
    std::unique_ptr<DispatcherProbe> m_pProbe;
    int m_nMsgId = 0;

    QJsonObject ask(const QString& request) { return m_pProbe->answerTo(request); }

    QJsonObject colour(int subType, int channel = 0, int stream = 0)
    {
        // SubType 0 starts the colour page on a channel and stream; SubType 1 stops it.
        return ask(QStringLiteral(R"({"MainType":6,"SubType":%1,"MsgID":6,"Channel":%2,)"
                                  R"("Stream":%3})")
                       .arg(subType)
                       .arg(channel)
                       .arg(stream));
    }

    // Logs the dispatcher's device record in, as the log-in request does.
    void logIn(const QString& serial, const QByteArray& password, const QByteArray& alarmStyle)
    {
        // The port the device program gives to this serial.
        const int port = m_device.port(serial);
        int loginId = 0;
        // Runs on the worker thread that owns the record. An earlier log-in is closed, and the
        // record is reset so that no field of the earlier device stays.
        m_pProbe->onWorker([&] {
            DEV_SESSION_INFO& device = m_pProbe->dispatcher()->deviceRecord();
            if (device.lLoginID > 0)
                CTQConnect::GetInstance()->DisconnectDevice(device.lLoginID);
            device = DEV_SESSION_INFO{};
            setText(device.szIP, "127.0.0.1");
            device.nPort = port;
            setText(device.szUser, "admin");
            setText(device.szPassword, password);
            setText(device.szAlarmStyle, alarmStyle);
            int code = 0;
            // A login id above 0 means the connection succeeded, as checked below.
            device.lLoginID = CTQConnect::GetInstance()->ConnectDevice(&device, &code);
            loginId = device.lLoginID;
        });
        QVERIFY(loginId > 0);
    }

    Json::Value sessions(const QString& serial = kRecorder)
    {
        // Each entry is one session the simulated device has open, with its "alarms" flag and its
        // "tasks".
        return m_device.status(serial)["sessions"];
    }

    // Gives -1 once the port is closed.
    int colourPictures() { return PICTOR_GetBufferValue(kColourPort, PICTOR_BUF_DECODED_PICTURES); }

    // Sends an upgrade request and collects its answer and every progress event up to the
    // final one.
    QList<QJsonObject> upgrade(const QString& request)
    {
        const int from = m_pProbe->messages().size();
        m_pProbe->request(request);
        // An empty list means no final event arrived. Otherwise the answer comes first, followed
        // by every event up to the final one.
        if (m_pProbe->waitFor(isFinalUpgradeEvent, from).isEmpty())
            return {};
        return m_pProbe->messages().mid(from);
    }

private slots:
    void initTestCase()
    {
        // The device program must be running before InitOstrel and the log-in.
        QVERIFY(m_folder.isValid() && m_bin.isValid());
        m_pProbe = std::make_unique<DispatcherProbe>(m_folder.path());
        QVERIFY(loadOstrelLibrary(m_bin));
        QVERIFY(m_device.start(QStringLiteral("maintenance.json")));
        QCOMPARE(CTQConnect::GetInstance()->InitOstrel(nullptr, nullptr), 1);
        // Alarms reported to the page: the colour page's log-in must not report them again.
        logIn(kRecorder, "mnt0001", "Tool");
    }

    void cleanupTestCase()
    {
        // Stops the colour page before the probe and the PlayWidget singleton are released.
        colour(1);
        m_pProbe.reset();
        PlayWidget::releaseInstance();
    }

    void colourPageShowsOneChannel()
    {
        QCOMPARE(colour(0, 1),
                 (QJsonObject{{"Msg", 6}, {"SubMsg", 0}, {"MsgID", 6}, {"Ret", 100}}));
        const Json::Value running = sessions();
        // Two sessions: the dispatcher's own and the colour page's. Only the first takes alarms,
        // so alarms are not reported twice.
        QCOMPARE(int(running.size()), 2);
        QVERIFY(running[0]["alarms"].asBool());
        QVERIFY(!running[1]["alarms"].asBool());
        // One task: the colour page's single stream.
        QCOMPARE(int(running[1]["tasks"].size()), 1);
        // At least three pictures decoded on the colour port shows that the stream plays.
        QVERIFY(waitUntil([&] { return colourPictures() >= 3; }));
        QCOMPARE(PlayWidget::getInstance()->GetPlayStatus(PlayWidget::PAGE_COLOR, 0),
                 int(PlayWidget::STATUS_PLAYING));

        // A second start closes the first stream and log-in before it opens its own.
        QCOMPARE(colour(0, 0, 1).value("Ret"), QJsonValue(100));
        const Json::Value again = sessions();
        // Still two sessions and one task, so the first log-in and stream were closed and not
        // added to.
        QCOMPARE(int(again.size()), 2);
        QCOMPARE(int(again[1]["tasks"].size()), 1);
        QVERIFY(waitUntil([&] { return colourPictures() >= 3; }));

        QCOMPARE(colour(1), (QJsonObject{{"Msg", 6}, {"SubMsg", 1}, {"MsgID", 6}, {"Ret", 100}}));
        // Only the dispatcher's session is left, and the port is closed.
        QCOMPARE(int(sessions().size()), 1);
        QCOMPARE(colourPictures(), -1);
        QCOMPARE(PlayWidget::getInstance()->GetPlayStatus(PlayWidget::PAGE_COLOR, 0),
                 int(PlayWidget::STATUS_STOPPED));
    }

    void colourStopWithoutASession()
    {
        // Stopping with nothing running still answers 100; SubType 2 is unknown and gives 1020.
        QCOMPARE(colour(1).value("Ret"), QJsonValue(100));
        QCOMPARE(m_pProbe->answersTo(R"({"MainType":6,"SubType":2,"MsgID":1})"),
                 QList<QJsonObject>({jsonObject(R"({"Msg":6,"SubMsg":2,"MsgID":1,"Ret":1020})")}));
        QCOMPARE(int(sessions().size()), 1);
    }

    void colourFailures_data()
    {
        QTest::addColumn<QString>("command"); // to the device before the start
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("sessionsAfter");
        // The device refuses the colour page's log-in: 1017, and only the first session remains.
        QTest::newRow("second log-in refused")
            << QStringLiteral("login-error %1 -11301").arg(kRecorder) << false << 1017 << 1;
        // The stream is refused after log-in: 122, and the colour page's session is closed again.
        QTest::newRow("stream refused")
            << QStringLiteral("fail %1 realplay -10009").arg(kRecorder) << false << 122 << 1;
        // The second log-in stays until the session ends.
        QTest::newRow("colour page cannot play") << QString() << true << 121 << 2;
    }

    void colourFailures()
    {
        QFETCH(QString, command);
        QFETCH(bool, portTaken);
        QFETCH(int, ret);
        QFETCH(int, sessionsAfter);
        if (!command.isEmpty())
            QVERIFY(!m_device.control(command).isNull());
        const unsigned char header = 0;
        if (portTaken)
            QVERIFY(PICTOR_OpenStream(kColourPort, &header, 1, 1 << 20));

        QCOMPARE(colour(0, 1).value("Ret"), QJsonValue(ret));
        QCOMPARE(int(sessions().size()), sessionsAfter);
        // Whatever happens, no stream task is left on any session.
        for (const Json::Value& session : sessions())
            QCOMPARE(int(session["tasks"].size()), 0);
        if (portTaken)
            QVERIFY(PICTOR_CloseStream(kColourPort));
        else
            QCOMPARE(colourPictures(), -1);

        // Clears the log-in error for later rows. The stop ends the session kept in the port-taken
        // row, which leaves one.
        m_device.control(QStringLiteral("login-error %1 0").arg(kRecorder));
        QCOMPARE(colour(1).value("Ret"), QJsonValue(100));
        QCOMPARE(int(sessions().size()), 1);
    }

    void newestFirmware()
    {
        QCOMPARE(ask(R"({"MainType":21,"SubType":0,"MsgID":21})"),
                 (QJsonObject{{"Msg", 21},
                              {"SubMsg", 0},
                              {"MsgID", 21},
                              {"NewVersion", "V3.1.R02"},
                              {"IsUpgrade", false},
                              {"Ret", 100}}));
        // SubType 5 answers with Ret 0, unlike the 100 of SubType 0.
        QCOMPARE(ask(R"({"MainType":21,"SubType":5,"MsgID":22})"),
                 (QJsonObject{
                     {"Msg", 21}, {"SubMsg", 5}, {"MsgID", 22}, {"IsUpgrade", false}, {"Ret", 0}}));
    }

    void onlineUpgradeToTheEnd()
    {
        // The firmware is looked up first, so the online upgrade has a version to send.
        QCOMPARE(ask(R"({"MainType":21,"SubType":0,"MsgID":1})").value("Ret"), QJsonValue(100));
        const QList<QJsonObject> sent = upgrade(R"({"MainType":21,"SubType":1,"MsgID":23})");
        QVERIFY(!sent.isEmpty());
        QCOMPARE(
            sent[0],
            (QJsonObject{
                {"Msg", 21}, {"SubMsg", 1}, {"MsgID", 23}, {"IsUpgrade", true}, {"Ret", 100}}));
        int lastStatus = 0;
        for (const QJsonObject& event : sent.mid(1)) {
            QVERIFY(isUpgradeEvent(event));
            const QJsonObject data = event.value("Data").toObject();
            const int status = data.value("Status").toInt();
            // Sending, then writing, then done: never back, never an unknown state.
            QVERIFY2(status == 0 || status == 2 || status == 1,
                     qPrintable(QString::number(status)));
            // A 2 is never followed by a 0, so writing never falls back to sending.
            QVERIFY(lastStatus != 2 || status != 0);
            QCOMPARE(data.value("TotalSize"), QJsonValue(200000));
            // IsUpgrade stays true until the status-1 event and is false on it.
            QCOMPARE(event.value("IsUpgrade"), QJsonValue(status != 1));
            lastStatus = status;
        }
        QCOMPARE(lastStatus, 1);
        QCOMPARE(sent.last().value("Data").toObject().value("SendSize"), QJsonValue(200000));
        // The device recorded an upgrade with the firmware's name as its latest entry.
        const Json::Value upgrades = m_device.status(kRecorder)["upgrades"];
        QCOMPARE(QString::fromStdString(upgrades[upgrades.size() - 1]["name"].asString()),
                 QStringLiteral("General_MNT1_V3.1.R02"));
        // Nothing more after the end.
        const int count = m_pProbe->messages().size();
        QCOMPARE(ask(R"({"MainType":15,"MsgID":1})").value("Ret"), QJsonValue(100));
        // Only the two messages this request brings are added; any late upgrade event would raise
        // the count.
        QCOMPARE(m_pProbe->messages().size(), count + 2);
    }

    void localUpgradeToTheEnd()
    {
        QFile firmware(m_folder.filePath("fw.bin"));
        QVERIFY(firmware.open(QIODevice::WriteOnly));
        // 65536 bytes, which the final event reports as both TotalSize and SendSize.
        firmware.write(QByteArray(65536, 'f'));
        firmware.close();
        const QList<QJsonObject> sent =
            upgrade(QStringLiteral(R"({"MainType":25,"SubType":1,"MsgID":25,"FileName":"%1"})")
                        .arg(firmware.fileName()));
        QVERIFY(!sent.isEmpty());
        QCOMPARE(
            sent[0],
            (QJsonObject{
                {"Msg", 25}, {"SubMsg", 1}, {"MsgID", 25}, {"IsUpgrade", true}, {"Ret", 100}}));
        QCOMPARE(
            sent.last(),
            (QJsonObject{
                {"MainEvent", 3},
                {"SubEvent", 0},
                {"Data", QJsonObject{{"Status", 1}, {"TotalSize", 65536}, {"SendSize", 65536}}},
                {"IsUpgrade", false}}));
        // Exactly one log line with ret 100 for the one local upgrade.
        QCOMPARE(m_pProbe->log().count("StartLocalUpgrade-----------ret:100"), 1);
    }

    void upgradesTheDeviceRefuses_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("ret");
        // The device fails the upgrade: 1007.
        QTest::newRow("firmware refused") << QStringLiteral("fail %1 upgrade -512").arg(kRecorder)
                                          << R"("SubType":1,"FileName":"%1/fw.bin")" << 1007;
        // A file that does not exist is refused with 1016 before anything reaches the device.
        QTest::newRow("no such file")
            << QString() << R"("SubType":1,"FileName":"%1/none.bin")" << 1016;
    }

    void upgradesTheDeviceRefuses()
    {
        QFETCH(QString, command);
        QFETCH(QString, request);
        QFETCH(int, ret);
        if (!command.isEmpty())
            QVERIFY(!m_device.control(command).isNull());
        const QJsonObject answer = ask(
            QStringLiteral(R"({"MainType":25,"MsgID":1,%1})").arg(request.arg(m_folder.path())));
        QCOMPARE(answer.value("Ret"), QJsonValue(ret));
        QCOMPARE(answer.value("IsUpgrade"), QJsonValue(false));
    }

    void productionConfiguration()
    {
        const QJsonObject folder = ask(R"({"MainType":302,"SubType":3,"MsgID":3})");
        QCOMPARE(folder.value("Ret"), QJsonValue(100));
        const QString result = folder.value("ResultFilePath").toString();
        // The result folder is created inside the test folder.
        QCOMPARE(result, m_folder.filePath("MNT_1_202475"));

        // Only the bytes the page asked for, whatever the block's size.
        const QJsonObject read = ask(R"({"MainType":302,"SubType":7,"MsgID":7,"Module":"Prod",)"
                                     R"("Cases":"Read","FileName":"cfg.ini","Length":12})");
        // The export path is made up of result folder, Module, Cases and FileName.
        const QString exported = result + "/Prod/Read/cfg.ini";
        QCOMPARE(read, (QJsonObject{{"Msg", 302},
                                    {"SubMsg", 7},
                                    {"MsgID", 7},
                                    {"ExportPath", exported},
                                    {"Ret", 100}}));
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Production]"));
        file.close();

        QFile written(m_folder.filePath("new.ini"));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write("[Production]\nModel=MNT1-B\n");
        written.close();
        const QString send = QStringLiteral(R"({"MainType":302,"SubType":8,"MsgID":8,)"
                                            R"("Module":"Prod","Cases":"Write","FilePath":"%1"})")
                                 .arg(written.fileName());
        // SDKRet 1 is the device's own result for the written block.
        QCOMPARE(
            ask(send),
            (QJsonObject{{"Msg", 302}, {"SubMsg", 8}, {"MsgID", 8}, {"SDKRet", 1}, {"Ret", 100}}));
        // What production wrote is what it reads back: the device's bytes, nothing added.
        QCOMPARE(ask(R"({"MainType":302,"SubType":7,"MsgID":7,"Module":"Prod","Cases":"Read",)"
                     R"("FileName":"all.ini","Length":30})")
                     .value("Ret"),
                 QJsonValue(100));
        QFile all(result + "/Prod/Read/all.ini");
        QVERIFY(all.open(QIODevice::ReadOnly));
        QCOMPARE(all.readAll(), QByteArray("[Production]\nModel=MNT1-B\n"));

        QCOMPARE(ask(R"({"MainType":302,"SubType":7,"MsgID":7,"Module":"Prod","Cases":"Read",)"
                     R"("FileName":"none.ini","Length":0})")
                     .value("Ret"),
                 QJsonValue(100));
        // Length 0 still succeeds and gives an empty file.
        QCOMPARE(QFileInfo(result + "/Prod/Read/none.ini").size(), 0);

        // The device keeps the block but must restart: that is a success.
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 setconfig -11401").arg(kRecorder)).isNull());
        const QJsonObject restart = ask(send);
        // The device's code is passed on as SDKRet, while Ret stays 100.
        QCOMPARE(restart.value("SDKRet"), QJsonValue(-11401));
        QCOMPARE(restart.value("Ret"), QJsonValue(100));
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 setconfig -10009").arg(kRecorder)).isNull());
        const QJsonObject refused = ask(send);
        // A refusal with another code gives Ret 401019 and an SDKRet of 0 or less.
        QCOMPARE(refused.value("Ret"), QJsonValue(401019));
        QVERIFY(refused.value("SDKRet").toInt() <= 0);
        // A device that delivers nothing leaves the earlier export whole.
        QVERIFY(
            !m_device.control(QStringLiteral("fail %1 getconfig -10009").arg(kRecorder)).isNull());
        // A failed read answers 401018 with an empty ExportPath.
        QCOMPARE(
            ask(R"({"MainType":302,"SubType":7,"MsgID":7,"Module":"Prod","Cases":"Read",)"
                R"("FileName":"cfg.ini","Length":12})"),
            (QJsonObject{
                {"Msg", 302}, {"SubMsg", 7}, {"MsgID", 7}, {"ExportPath", ""}, {"Ret", 401018}}));
        // cfg.ini still holds the 12 bytes of the first read.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Production]"));
    }

    // A device without a newer firmware: nothing is left over from the device asked before.
    void newestFirmwareOfAnotherDevice()
    {
        // Asked for kRecorder first, so that its version would show if it lingered.
        QCOMPARE(ask(R"({"MainType":21,"SubType":0,"MsgID":1})").value("NewVersion"),
                 QJsonValue("V3.1.R02"));
        // kCamera, logged in with no alarm style, has no newer firmware.
        logIn(kCamera, "mnt0002", "");
        const QJsonObject answer = ask(R"({"MainType":21,"SubType":0,"MsgID":2})");
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("NewVersion"), QJsonValue(""));
        // And the online upgrade has no firmware to name.
        QCOMPARE(ask(R"({"MainType":21,"SubType":1,"MsgID":3})").value("IsUpgrade"),
                 QJsonValue(false));
    }
};

// Runs the slots in the order declared, which the shared device, probe and log-in depend on.
QTEST_MAIN(TestDeviceMaintenance)
#include "tst_device_maintenance.moc"
