// Log-in, log-out and re-log-in, and the device events (alarms, disconnection) of the command
// dispatcher, against simulated devices with the window offscreen over a simulated browser.
#include <QPointer>
#include <QtTest>

#include "DispatcherFixture.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CRealPlayWidget.h"
#include "plugin/media/PlayWidget.h"

namespace {

// The three serials besides kEmpty name devices that log in: the recorder reports 8 channels, the
// camera ends up with a single cell and kEmpty has no channels, so it is refused with 1008.
const QString kRecorder = QStringLiteral("TSTLIVE008");
const QString kRecorderPassword = QStringLiteral("live008");
const QString kCamera = QStringLiteral("TSTCAM0011");
const QString kEmpty = QStringLiteral("TSTEMPTY00");

// Counts the cells of the live grid, which is found as a child of the play widget singleton.
int windowCount()
{
    return PlayWidget::getInstance()->findChild<CPlayWindowManage*>()->GetWindowCount();
}

// Builds the raw alarm record that the alarm callback receives. It is zero-initialised, so any
// field that is not set is 0, and it is sent as the struct's memory image, so its size is sizeof
// the struct; alarmEvents cuts it down to test a record that is too short.
QByteArray alarmRecord(int channel, int event, int status)
{
    OSTREL_ALARM_INFO record{};
    record.nChannel = channel;
    record.nEvent = event;
    record.nStatus = status;
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

} // namespace

class TestLoginRequests : public QObject
{
    Q_OBJECT

    DispatcherFixture m_fixture;

    // With no arguments this is the recorder's good log-in by address; extra is passed on to
    // loginRequest, and the tests use it to add or replace fields such as Device, Title, MsgID or
    // AlarmStyle.
    QJsonObject login(const QString& serial = kRecorder,
                      const QString& password = kRecorderPassword, const QJsonObject& extra = {})
    {
        return m_fixture.answerTo(m_fixture.loginRequest(serial, password, extra));
    }
    // Its answer is thrown away, because a log-out with nothing logged in answers nothing (see
    // logoutStopsStreamsAndForgetsTheDevice).
    void logout() { m_fixture.exchange({{"MainType", 9}}); }
    // The session count as the simulated device reports it: 0 after a failed log-in or a log-out,
    // and 1 after a re-log-in, because the old session is closed.
    int sessions(const QString& serial)
    {
        return int(m_fixture.device().status(serial)["sessions"].size());
    }
    // The record is copied inside the lambda given to onWorker; the lambda captures by reference,
    // so the returned copy is only filled if onWorker has run it before returning. Each call takes
    // a new snapshot.
    DEV_SESSION_INFO record()
    {
        DEV_SESSION_INFO copy{};
        m_fixture.onWorker([&] { copy = m_fixture.dispatcher()->deviceRecord(); });
        return copy;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start(QStringLiteral("live8.json")));
        // Cloud log-ins (LoginType 1) in later tests rely on this setting from the simulated
        // device.
        qputenv("OSTREL_CLOUD", m_fixture.device().cloudSetting());
    }

    // Runs after every test, so each one starts logged out and with the browser caption that
    // emptyTitleOfASerialLogInLooksForBrisko changes.
    void cleanup()
    {
        logout();
        m_fixture.windows().setCaption(m_fixture.browser(),
                                       "Devices - " + DispatcherFixture::kTitle);
    }

    void logsInByAddress()
    {
        // Ret 100 means success throughout these tests, and Id 7 comes back in failed log-ins as
        // well as in successful ones.
        const QJsonObject answer = login();
        QCOMPARE(answer.value("Msg"), QJsonValue(8));
        QCOMPARE(answer.value("SubMsg"), QJsonValue(0));
        QCOMPARE(answer.value("MsgID"), QJsonValue(1));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("Id"), QJsonValue(7));
        QCOMPARE(answer.value("adjustBytool"), QJsonValue(true));
        QVERIFY(answer.value("DPIRadio").toInt() >= 100);
        QVERIFY(!answer.contains("ErrorCode"));
        QCOMPARE(sessions(kRecorder), 1);

        // After a successful log-in the dispatcher's record holds a positive log-in ID, the
        // device's 8 channels and its serial.
        const DEV_SESSION_INFO device = record();
        QVERIFY(device.lLoginID > 0);
        QCOMPARE(device.nChannelNum, 8);
        QCOMPARE(QByteArray(device.szSerialNo), kRecorder.toLatin1());
        // Laid over the browser's page, showing the live page.
        QCOMPARE(m_fixture.windows().owner(PlayWidget::getInstance()->winId()),
                 m_fixture.browser());
        QCOMPARE(PlayWidget::getInstance()->GetCurPageIndex(), int(PlayWidget::PAGE_LIVE));
    }

    // When the request carries a MsgID, adjustBytool comes back as a JSON bool; without one, the
    // same flag comes back as the number 1 or 0. Browse 1 switches it off in both cases.
    void adjustBytoolFollowsTheMsgId_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QJsonValue>("adjusted");
        QTest::newRow("Chromium, with MsgID") << QJsonObject() << QJsonValue(true);
        QTest::newRow("no render window") << QJsonObject{{"Browse", 1}} << QJsonValue(false);
        // A null MsgID in extra is only a marker for the test, which then removes the field from
        // the request.
        QTest::newRow("Chromium, without MsgID")
            << QJsonObject{{"MsgID", QJsonValue::Null}} << QJsonValue(1);
        QTest::newRow("no render window, without MsgID")
            << QJsonObject{{"Browse", 1}, {"MsgID", QJsonValue::Null}} << QJsonValue(0);
    }

    void adjustBytoolFollowsTheMsgId()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QJsonValue, adjusted);
        QJsonObject request = m_fixture.loginRequest(kRecorder, kRecorderPassword, extra);
        // loginRequest puts MsgID 1 into the request by default; it is removed only for the rows
        // that mark it null.
        if (request.value("MsgID").isNull())
            request.remove("MsgID");
        const QJsonObject answer = m_fixture.answerTo(request);
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("adjustBytool"), adjusted);
        // The answer echoes MsgID only when the request had one.
        QCOMPARE(answer.contains("MsgID"), request.contains("MsgID"));
    }

    void loginErrors_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("control"); // a device failure set up first
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("errorCode");

        const QJsonObject none;
        QTest::newRow("wrong password")
            << kRecorder << "nope" << QString() << none << 106 << -11301;
        QTest::newRow("no right") << kRecorder << kRecorderPassword << "-11300" << none << 107
                                  << -11300;
        QTest::newRow("user locked")
            << kRecorder << kRecorderPassword << "-11303" << none << 206 << -11303;
        QTest::newRow("black list")
            << kRecorder << kRecorderPassword << "-11304" << none << 207 << -11304;
        QTest::newRow("too many log-ins")
            << kRecorder << kRecorderPassword << "-11307" << none << 999 << -11307;
        QTest::newRow("not activated")
            << kRecorder << kRecorderPassword << "-11317" << none << 218 << -11317;
        QTest::newRow("unreachable") << kRecorder << kRecorderPassword << QString()
                                     << QJsonObject{{"Device", QJsonObject{{"IP", "127.0.0.1"},
                                                                           {"Port", 1},
                                                                           {"User", "admin"},
                                                                           {"Password", "x"}}}}
                                     << 1006 << -10005;
        // LoginType 3 is refused with 1017, and ErrorCode is then 0.
        QTest::newRow("unknown log-in type")
            << kRecorder << kRecorderPassword << QString()
            << QJsonObject{{"Device", QJsonObject{{"LoginType", 3}}}} << 1017 << 0;
    }

    void loginErrors()
    {
        QFETCH(QString, serial);
        QFETCH(QString, password);
        QFETCH(QString, control);
        QFETCH(QJsonObject, extra);
        QFETCH(int, ret);
        QFETCH(int, errorCode);
        if (!control.isEmpty())
            QVERIFY(!m_fixture.device().control("login-error " + serial + " " + control).isNull());
        const QJsonObject answer = login(serial, password, extra);
        // The device error is reset to 0 before any QCOMPARE, because a failing compare returns at
        // once and would otherwise leave the device failing for the following rows.
        if (!control.isEmpty())
            m_fixture.device().control("login-error " + serial + " 0");
        QCOMPARE(answer.value("Ret"), QJsonValue(ret));
        QCOMPARE(answer.value("ErrorCode"), QJsonValue(errorCode));
        QCOMPARE(answer.value("Id"), QJsonValue(7));
        // A failed log-in leaves no positive log-in ID in the record and no session on the device.
        QVERIFY(record().lLoginID <= 0);
        QCOMPARE(sessions(serial), 0);
    }

    void cloudLoginErrorCarriesTheCloudsText()
    {
        // The cloud is told to fail this serial with the text "device offline", which must come
        // back in CloudErrCode.
        QVERIFY(
            !m_fixture.device().control("cloud-error " + kRecorder + " device offline").isNull());
        const QJsonObject answer =
            login(kRecorder, kRecorderPassword,
                  {{"Device", QJsonObject{{"LoginType", 1},
                                          {"SN", kRecorder},
                                          {"User", "admin"},
                                          {"Password", kRecorderPassword}}}});
        // The cloud error is cleared before the checks, so a failing compare cannot carry it into
        // later tests.
        m_fixture.device().control("cloud-error " + kRecorder);
        QCOMPARE(answer.value("Ret"), QJsonValue(1012));
        QCOMPARE(answer.value("ErrorCode"), QJsonValue(-11613));
        QVERIFY(answer.value("CloudErrCode").toString().contains("device offline"));
    }

    void noBrowserWindowLeavesTheDeviceAlone()
    {
        // No browser window has the caption "Mail", so the log-in is refused with 1003 before any
        // session is opened.
        const QJsonObject answer = login(kRecorder, kRecorderPassword, {{"Title", "Mail"}});
        QCOMPARE(answer.value("Ret"), QJsonValue(1003));
        QCOMPARE(answer.value("adjustBytool"), QJsonValue(false));
        QCOMPARE(sessions(kRecorder), 0);
    }

    // With an empty Title, a serial log-in fails with 1003 under the caption "Devices - " + kTitle
    // and succeeds once some window's caption contains "brisko". cleanup restores the caption
    // afterwards.
    void emptyTitleOfASerialLogInLooksForBrisko()
    {
        const QJsonObject device{{"LoginType", 1},
                                 {"SN", kRecorder},
                                 {"User", "admin"},
                                 {"Password", kRecorderPassword}};
        QCOMPARE(
            login(kRecorder, kRecorderPassword, {{"Device", device}, {"Title", ""}}).value("Ret"),
            QJsonValue(1003));
        m_fixture.windows().setCaption(m_fixture.browser(), "brisko - devices");
        QCOMPARE(
            login(kRecorder, kRecorderPassword, {{"Device", device}, {"Title", ""}}).value("Ret"),
            QJsonValue(100));
    }

    void deviceWithoutChannelsIsLoggedOutAgain()
    {
        const QJsonObject answer = login(kEmpty, "empty00");
        QCOMPARE(answer.value("Ret"), QJsonValue(1008));
        QCOMPARE(sessions(kEmpty), 0);
        QVERIFY(record().lLoginID <= 0);
    }

    // An undefined defaultWndNum means the field is left out. The 8-channel recorder gets 9 cells
    // unless 4 are asked for; 8 and 0 both still give 9, and the camera gets 1.
    void splitFollowsTheChannelCount_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QJsonValue>("defaultWndNum");
        QTest::addColumn<int>("windows");
        QTest::newRow("8 channels") << kRecorder << kRecorderPassword << QJsonValue() << 9;
        QTest::newRow("8 channels, 4 wanted")
            << kRecorder << kRecorderPassword << QJsonValue(4) << 4;
        QTest::newRow("8 channels, 8 wanted")
            << kRecorder << kRecorderPassword << QJsonValue(8) << 9;
        QTest::newRow("8 channels, 0 wanted")
            << kRecorder << kRecorderPassword << QJsonValue(0) << 9;
        QTest::newRow("camera") << kCamera << "cam011" << QJsonValue() << 1;
    }

    void splitFollowsTheChannelCount()
    {
        QFETCH(QString, serial);
        QFETCH(QString, password);
        QFETCH(QJsonValue, defaultWndNum);
        QFETCH(int, windows);
        QJsonObject extra;
        if (!defaultWndNum.isUndefined())
            extra.insert("DefaultWndNum", defaultWndNum);
        QCOMPARE(login(serial, password, extra).value("Ret"), QJsonValue(100));
        QCOMPARE(windowCount(), windows);
    }

    // A second log-in with the same credentials replaces the first: the log-in ID is new and the
    // device still counts a single session.
    void secondLogInLogsOutFirst()
    {
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        const int first = record().lLoginID;
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        QVERIFY(record().lLoginID != first);
        QCOMPARE(sessions(kRecorder), 1);
    }

    void logoutStopsStreamsAndForgetsTheDevice()
    {
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        QCOMPARE(
            m_fixture.answerTo({{"MainType", 4}, {"SubType", 0}, {"Channel", 258}}).value("Ret"),
            QJsonValue(100));
        // QPointer turns null once the widget is destroyed, which is how the test sees the log-out
        // delete the play widget.
        QPointer<PlayWidget> window = PlayWidget::getInstance();

        // A log-out answers nothing, even when it carries a MsgID.
        QCOMPARE(m_fixture.exchange({{"MainType", 9}, {"SubType", 0}, {"MsgID", 5}}),
                 QList<QJsonObject>());
        QVERIFY(window.isNull());
        QCOMPARE(sessions(kRecorder), 0);
        // Neither credentials nor anything else of the device stay behind.
        const DEV_SESSION_INFO device = record();
        const DEV_SESSION_INFO zero{};
        // Every byte of the record must equal a zero-initialised one.
        QVERIFY(std::memcmp(&device, &zero, sizeof device) == 0);
        // A second log-out finds nothing to stop and answers nothing either.
        QCOMPARE(m_fixture.exchange({{"MainType", 9}}), QList<QJsonObject>());
    }

    void reloginKeepsTheWindowAndTheAddress()
    {
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        QCOMPARE(m_fixture.answerTo({{"MainType", 4}, {"SubType", 0}, {"Channel", 1}}).value("Ret"),
                 QJsonValue(100));
        PlayWidget* window = PlayWidget::getInstance();
        // The cell that holds channel 1 on the live page is remembered so the test can check it
        // after the re-log-in.
        const int cell = window->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, 1);
        const int before = record().lLoginID;

        // MainType 28 re-logs-in to the same device. The answer echoes MsgID 9 and names the
        // serial, and the play widget survives.
        const QJsonObject answer =
            m_fixture.answerTo({{"MainType", 28}, {"SubType", 0}, {"MsgID", 9}});
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("Id"), QJsonValue(7));
        QCOMPARE(answer.value("SerialNo"), QJsonValue(kRecorder));
        QCOMPARE(answer.value("MsgID"), QJsonValue(9));
        // Each record() call takes a new snapshot, and both show a new positive log-in ID.
        QVERIFY(record().lLoginID > 0 && record().lLoginID != before);
        QCOMPARE(PlayWidget::getInstance(), window);
        QCOMPARE(sessions(kRecorder), 1);
        // Its cell stopped with the old log-in.
        QCOMPARE(window->GetWndChannel(PlayWidget::PAGE_LIVE, cell), -1);
        QCOMPARE(window->GetPlayStatus(PlayWidget::PAGE_LIVE, 1), 0);

        // The live page brings the channel back where it was.
        m_fixture.exchange({{"MainType", 2}, {"SubType", 0}});
        QCOMPARE(window->GetWndChannel(PlayWidget::PAGE_LIVE, cell), 1);
        QVERIFY(record().lRealHandle[1] > 0);
    }

    void reloginFindsTheDeviceAtItsNewAddress()
    {
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        const int port = m_fixture.device().port(kRecorder);
        const int mark = m_fixture.received();
        QVERIFY(!m_fixture.device()
                     .control(QStringLiteral("move %1 127.0.0.2 %2").arg(kRecorder).arg(port))
                     .isNull());
        QCOMPARE(m_fixture.waitForEvent(mark, 5, 0).value("Ret"), QJsonValue(100));
        // The page decides: until then the device stays logged in.
        QVERIFY(record().lLoginID > 0);

        // Without IPAddress the re-log-in tries the old address and fails with 1006.
        QCOMPARE(m_fixture.answerTo({{"MainType", 28}, {"SubType", 0}}).value("Ret"),
                 QJsonValue(1006));
        QCOMPARE(m_fixture.answerTo({{"MainType", 28}, {"SubType", 0}, {"IPAddress", "127.0.0.2"}})
                     .value("Ret"),
                 QJsonValue(100));
        QCOMPARE(QByteArray(record().szIP), QByteArray("127.0.0.2"));
        QCOMPARE(sessions(kRecorder), 1);
        // The device is moved back so that later tests find it at 127.0.0.1.
        QVERIFY(!m_fixture.device()
                     .control(QStringLiteral("move %1 127.0.0.1 %2").arg(kRecorder).arg(port))
                     .isNull());
    }

    // A number instead of a string, and a string of 64 characters, are both refused with 1016, and
    // the log-in ID and address stay as they were.
    void reloginRefusesAnAddressItCannotTake_data()
    {
        QTest::addColumn<QJsonValue>("address");
        QTest::newRow("number") << QJsonValue(5);
        QTest::newRow("too long") << QJsonValue(QString(64, QLatin1Char('1')));
    }

    void reloginRefusesAnAddressItCannotTake()
    {
        QFETCH(QJsonValue, address);
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        const int loginId = record().lLoginID;
        QCOMPARE(m_fixture.answerTo({{"MainType", 28}, {"SubType", 0}, {"IPAddress", address}})
                     .value("Ret"),
                 QJsonValue(1016));
        QCOMPARE(record().lLoginID, loginId);
        QCOMPARE(QByteArray(record().szIP), QByteArray("127.0.0.1"));
    }

    void deviceDisconnectReachesThePage()
    {
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        const int mark = m_fixture.received();
        // The drop command cuts the device's connection, and the page must get exactly one 5/0
        // event with Ret 100.
        QVERIFY(!m_fixture.device().control("drop " + kRecorder).isNull());
        const QJsonObject event = m_fixture.waitForEvent(mark, 5, 0);
        QCOMPARE(event, (QJsonObject{{"MainEvent", 5}, {"SubEvent", 0}, {"Ret", 100}}));
    }

    // DisconnectFunction is called directly with the dispatcher as the last argument. A report for
    // the log-in that already ended, one for an unknown ID and one for the current ID after the
    // log-out must all stay silent.
    void disconnectsOfOtherLogInsStayQuiet()
    {
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        const int ended = record().lLoginID;
        QCOMPARE(login().value("Ret"), QJsonValue(100));
        const int current = record().lLoginID;
        const int mark = m_fixture.received();
        // A late report of the log-in that ended, and one of another log-in (the colour page's).
        CPluginManage::DisconnectFunction(ended, "127.0.0.1", 1, m_fixture.dispatcher());
        CPluginManage::DisconnectFunction(current + 1000, "127.0.0.1", 1, m_fixture.dispatcher());
        // The log-out comes before the third report, so by then the record no longer holds
        // current.
        logout();
        CPluginManage::DisconnectFunction(current, "127.0.0.1", 1, m_fixture.dispatcher());
        QVERIFY(!messageKinds(m_fixture.receivedSince(mark)).contains("5/0"));
    }

    // kind is the message kind handed to the callback: 1 gives an event and 2 gives none. The rows
    // show codes 4, 25, 41 and 1 named VideoMotion, VideoAnalyze, FaceRecognition and LocalIO, and
    // statuses 0, 1 and 2 as Start, Stop and Pulse. An unnamed code or an unknown status gives an
    // empty string.
    void alarmEvents_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("event"); // empty: no event at all
        QTest::newRow("motion start")
            << alarmRecord(3, 4, 0) << 1
            << R"({"MainEvent":2,"SubEvent":0,"Name":"AlarmInfo","AlarmInfo":{"Channel":3,"Event":"VideoMotion","Status":"Start"}})";
        QTest::newRow("analysis stop")
            << alarmRecord(0, 25, 1) << 1
            << R"({"MainEvent":2,"SubEvent":0,"Name":"AlarmInfo","AlarmInfo":{"Channel":0,"Event":"VideoAnalyze","Status":"Stop"}})";
        QTest::newRow("face recognition pulse")
            << alarmRecord(1, 41, 2) << 1
            << R"({"MainEvent":2,"SubEvent":0,"Name":"AlarmInfo","AlarmInfo":{"Channel":1,"Event":"FaceRecognition","Status":"Pulse"}})";
        for (int code : {0, 20, 42}) {
            QTest::addRow("unnamed code %d", code)
                << alarmRecord(2, code, 0) << 1
                << R"({"MainEvent":2,"SubEvent":0,"Name":"AlarmInfo","AlarmInfo":{"Channel":2,"Event":"","Status":"Start"}})";
        }
        QTest::newRow("unknown status")
            << alarmRecord(2, 1, 5) << 1
            << R"({"MainEvent":2,"SubEvent":0,"Name":"AlarmInfo","AlarmInfo":{"Channel":2,"Event":"LocalIO","Status":""}})";
        QTest::newRow("other message kind") << alarmRecord(3, 4, 0) << 2 << QString();
        // Eight bytes are fewer than a whole record, so no event is sent.
        QTest::newRow("record too short") << alarmRecord(3, 4, 0).left(8) << 1 << QString();
    }

    void alarmEvents()
    {
        QFETCH(QByteArray, record);
        QFETCH(int, kind);
        QFETCH(QString, event);
        const int mark = m_fixture.received();
        // The callback returns 1 in every row, even when it sends nothing.
        QCOMPARE(CPluginManage::AlarmMessageCallback(1, record.constData(), record.size(),
                                                     m_fixture.dispatcher(), kind, 0),
                 1);
        const QList<QJsonObject> sent = m_fixture.receivedSince(mark);
        if (event.isEmpty()) {
            QCOMPARE(sent, QList<QJsonObject>());
            return;
        }
        QCOMPARE(sent.size(), 1);
        // The expected text is parsed into an object, so the order of keys in the raw string does
        // not matter.
        QCOMPARE(sent[0], QJsonDocument::fromJson(event.toUtf8()).object());
    }

    void deviceAlarmReachesThePage()
    {
        // A serial log-in with AlarmStyle "Tool" under the fixture's title switches alarms on, so
        // the device answers the alarm command with "1", and the page gets a 2/0 event.
        const QJsonObject device{{"LoginType", 1},
                                 {"SN", kRecorder},
                                 {"User", "admin"},
                                 {"Password", kRecorderPassword}};
        QCOMPARE(
            login(
                kRecorder, kRecorderPassword,
                {{"Device", device}, {"AlarmStyle", "Tool"}, {"Title", DispatcherFixture::kTitle}})
                .value("Ret"),
            QJsonValue(100));
        const int mark = m_fixture.received();
        QCOMPARE(m_fixture.device().control("alarm " + kRecorder + " 3 4 0"), QStringLiteral("1"));
        QCOMPARE(m_fixture.waitForEvent(mark, 2, 0).value("AlarmInfo").toObject(),
                 (QJsonObject{{"Channel", 3}, {"Event", "VideoMotion"}, {"Status", "Start"}}));
    }

    void alarmsOnlyForTheTool()
    {
        // Here the device's reply to the alarm command is "0", which is the contrast to the "1" in
        // deviceAlarmReachesThePage.
        QCOMPARE(login(kRecorder, kRecorderPassword, {{"AlarmStyle", "Tool"}}).value("Ret"),
                 QJsonValue(100));
        // A log-in by address never switches alarms on, "AlarmStyle" or not.
        QCOMPARE(m_fixture.device().control("alarm " + kRecorder + " 3 4 0"), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestLoginRequests)
#include "tst_login_requests.moc"
