// Log-in, live view and device events end to end: a web-socket client as the page talks to the
// real Sentamo, which runs the real Lorimex over a stand-in browser window on the test's own X
// display; the device is the simulated 16-channel recorder. The cells are checked on pictures
// of the screen.
#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "tests/e2e/live_support/LiveE2e.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"

namespace {

const QString kTitle = QStringLiteral("Web Viewer");
const QRect kFrame(10, 10, 1200, 880);
const QRect kPage(0, 60, 1200, 820);  // below a tool bar strip
const QRect kPlace(20, 20, 960, 720); // where the page puts the plug-in
constexpr quint16 kCommandPort = 54455;
// Every log-in in this suite is expected to answer with this session id, the failed ones included.
constexpr int kFirstSession = 1;

QRect onScreen(const QRect& place)
{
    // Adds the frame's and page's offsets: kPlace (20, 20, 960, 720) lands at (30, 90) on the
    // screen with the same size.
    return place.translated(kFrame.topLeft() + kPage.topLeft());
}

// For example, 4 gives {0, 1, 2, 3}: the channels a grid shows in cell order.
QVector<int> firstChannels(int count)
{
    QVector<int> channels;
    for (int i = 0; i < count; ++i)
        channels << i;
    return channels;
}

QJsonObject preview(int subType, const QJsonObject& keys)
{
    // The keys are inserted after "MainType" and "SubType", so a key of the same name would
    // replace them.
    QJsonObject request{{"MainType", 4}, {"SubType", subType}};
    for (auto it = keys.begin(); it != keys.end(); ++it)
        request.insert(it.key(), it.value());
    return request;
}

} // namespace

class TestLiveViewX11 : public QObject
{
    Q_OBJECT

    XvfbServer m_xvfb;
    StandinBrowser m_browser;
    DeviceProgram m_device;
    SentamoRunner m_sentamo;
    PageClient m_client;
    LivePageSession m_page{[this](const QByteArray& text) { m_client.send(text); },
                           [this](int timeoutMs) { return m_client.next(timeoutMs); }};
    QString m_strLastScreen;

    QJsonObject login(const QJsonObject& device, const QJsonObject& extra = {})
    {
        // The extra keys are inserted last; alarmAndDisconnectReachThePage uses them to add
        // "AlarmStyle".
        QJsonObject request{
            {"MainType", 8}, {"SubType", 0}, {"Device", device}, {"Title", kTitle}, {"Browse", 2}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            request.insert(it.key(), it.value());
        return m_page.ask(request);
    }
    QJsonObject byAddress(const QString& password, int port = 0)
    {
        // A port of 0 means the simulated device's port. The "nobody listening" row passes 1
        // instead.
        return {{"LoginType", 0},
                {"IP", "127.0.0.1"},
                {"Port", port ? port : m_device.port(LiveE2e::kSerial)},
                {"User", "admin"},
                {"Password", password}};
    }

    bool cellsShow(int columns, const QVector<int>& channels)
    {
        QImage screen;
        // Grabs and checks repeatedly for up to 20 s. m_strLastScreen keeps the last report for
        // QVERIFY2, and the last grab is saved to the temp folder on failure.
        const bool shown = QTest::qWaitFor(
            [&] {
                screen = LiveE2e::grabScreen(m_xvfb.display());
                return LiveE2e::cellsShow(screen, onScreen(kPlace), columns, channels,
                                          m_strLastScreen);
            },
            20000);
        if (!shown)
            screen.save(QDir::temp().filePath("tst_live_view_x11-cells.png"));
        return shown;
    }

    int liveStreams()
    {
        // Counts tasks of kind "live" across every session the device reports, so all open
        // channels count wherever they were opened.
        int streams = 0;
        const Json::Value status = m_device.status(LiveE2e::kSerial);
        for (const Json::Value& session : status["sessions"]) {
            for (const Json::Value& task : session["tasks"])
                streams += task["kind"].asString() == "live" ? 1 : 0;
        }
        return streams;
    }

    void drag(const QPoint& from, const QPoint& to)
    {
        // Each xdotool call runs against the Xvfb display and succeeds only if it exits with 0
        // within 10 s.
        const auto xdotool = [this](const QStringList& arguments) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("DISPLAY", m_xvfb.display());
            process.setProcessEnvironment(environment);
            process.start("xdotool", arguments);
            return process.waitForFinished(10000) && process.exitCode() == 0;
        };
        QVERIFY(xdotool(
            {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}));
        // The cell follows the drag on a timer; move in steps as a hand would.
        for (int step = 1; step <= 4; ++step) {
            // The pointer moves in quarter steps. For from (34, 94) and to (90, 139), the first
            // step is at (48, 105).
            const QPoint at = from + (to - from) * step / 4;
            QVERIFY(xdotool(
                {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1"}));
        }
        // When from equals to, the drag is a plain click; the zoom test uses that to select a
        // cell.
        QVERIFY(xdotool({"mouseup", "1"}));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_xvfb.start(1280, 960));
        qputenv("DISPLAY", m_xvfb.display().toLocal8Bit());
        QVERIFY(m_browser.start("Devices - " + kTitle, kFrame, kPage));
        QVERIFY(m_device.start(LiveE2e::kDeviceFile));

        m_sentamo.showOn(m_xvfb.display());
        // The device's cloud setting is put into Sentamo's environment before start().
        m_sentamo.environment().insert("OSTREL_CLOUD",
                                       QString::fromLatin1(m_device.cloudSetting()));
        QVERIFY(m_sentamo.start());
        // This call posts to Sentamo's command port, so it must come after Sentamo has started and
        // before any log-in.
        QCOMPARE(LiveE2e::nameBrowserWindow(kTitle), 100);
        QVERIFY(m_client.open(54466));
    }

    // QtTest runs the slots in declaration order, and this suite relies on that: each slot uses
    // the session, open channels and cell layout left by the ones before it.
    void logInErrors_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port"); // 0: the device's
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("wrong password") << "nope" << 0 << 106 << -11301;
        QTest::newRow("nobody listening") << LiveE2e::kPassword << 1 << 1006 << -10005;
    }

    void logInErrors()
    {
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(int, ret);
        QFETCH(int, errorCode);
        // A failed log-in still returns an answer; its "Ret" and "ErrorCode" tell the two cases
        // apart.
        const QJsonObject answer = login(byAddress(password, port));
        QCOMPARE(answer.value("Ret"), QJsonValue(ret));
        QCOMPARE(answer.value("ErrorCode"), QJsonValue(errorCode));
        QCOMPARE(answer.value("Id"), QJsonValue(kFirstSession));
    }

    void logsInByAddress()
    {
        const QJsonObject answer = login(byAddress(LiveE2e::kPassword));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("Id"), QJsonValue(kFirstSession));
        // The stand-in browser has a page window of Chromium's class.
        QCOMPARE(answer.value("adjustBytool"), QJsonValue(true));
        // "DPIRadio" is expected to be at least 100.
        QVERIFY(answer.value("DPIRadio").toInt() >= 100);

        QCOMPARE(m_page.ask(LiveE2e::showAt(kPlace)).value("Ret"), QJsonValue(100));
        QCOMPARE(m_page.ask({{"MainType", 3}, {"SubType", 3}}).value("Ret"), QJsonValue(100));
    }

    void opensAllChannelsThenFour()
    {
        // "Channel" -1 opens every channel of the device.
        QJsonObject answer = m_page.ask(preview(0, {{"Channel", -1}, {"Stream", 0}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QList<QJsonObject> sent = m_page.exchange();
        // Three events arrive before the answer, and the answer, "4", comes last.
        QCOMPARE(messageKinds(sent), QStringList({"0/2", "0/6", "0/3", "4"}));
        // sent[2] is the "0/3" event. Its "ChnStatus" holds one entry for each of the 16 channels.
        const QJsonArray status = sent[2].value("ChnStatus").toArray();
        QCOMPARE(status.size(), 16);
        for (const QJsonValue& channel : status)
            QCOMPARE(channel.toObject().value("Ret"), QJsonValue(100));
        // With 16 channels the grid is 4 x 4, with channels 0 to 15 in cell order.
        QVERIFY2(cellsShow(4, firstChannels(16)), qPrintable(m_strLastScreen));
        QCOMPARE(liveStreams(), 16);

        QCOMPARE(m_page.ask({{"MainType", 3}, {"SubType", 1}}).value("Chn"), QJsonValue(0));
        answer = m_page.ask(preview(0, {{"Channel", 260}, {"Stream", 0}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(messageKinds(m_page.exchange()), QStringList({"0/2", "0/6", "0/3", "4"}));
        // After the "Channel" 260 request, the cells form a 2 x 2 grid showing channels 0 to 3.
        QVERIFY2(cellsShow(2, firstChannels(4)), qPrintable(m_strLastScreen));
    }

    void soundOfOneChannel()
    {
        const QJsonObject answer = m_page.ask(preview(8, {{"Channel", 0}}));
        QCOMPARE(answer.value("Chn"), QJsonValue(0));
        // Without a sound card under test the sound cannot open: the answer says so.
        QCOMPARE(answer.value("Audio").toBool(), answer.value("Ret") == 100);
        if (answer.value("Audio").toBool())
            QCOMPARE(m_page.ask(preview(8, {{"Channel", 0}})).value("Audio"), QJsonValue(false));
    }

    void digitalZoomByDraggingOverACell()
    {
        // A rectangle over the top-left eighth of cell 0: its white box fills much more.
        const QRect cell(onScreen(kPlace).topLeft(), kPlace.size() / 2);
        const QPoint from = cell.topLeft() + QPoint(4, 4);
        // The drag ends at (60, 45) from the cell's corner, so the zoom rectangle spans about an
        // eighth of the picture each way.
        const QPoint to = cell.topLeft() + QPoint(cell.width() / 8, cell.height() / 8);
        const auto zoomedIn = [this] {
            // The point (0.15, 0.15) lies outside the unzoomed box, which spans 0.0625 x 0.083.
            // Zoomed about eight times, the box covers about 0.5 x 0.67 of the cell, so the point
            // turns white.
            return LiveE2e::isWhite(LiveE2e::cellPixel(LiveE2e::grabScreen(m_xvfb.display()),
                                                       onScreen(kPlace), 2, 0, 0.15, 0.15));
        };
        // Checking first that the point is not white shows that the later white comes from the
        // drag.
        QVERIFY(!zoomedIn());
        drag(from, to);
        QVERIFY(QTest::qWaitFor(zoomedIn, 10000));

        // Selecting another cell and this one again tells the page about the zoom.
        int mark = m_page.received();
        // A click at the same place one cell width (480) to the right selects cell 1.
        drag(from + QPoint(cell.width(), 0), from + QPoint(cell.width(), 0));
        // The mark keeps events from before the click out of the search.
        QJsonObject data = m_page.waitForEvent(mark, 0, 0).value("Data").toObject();
        QCOMPARE(data.value("Channel"), QJsonValue(1));
        QCOMPARE(data.value("DigitalZoom"), QJsonValue(false));
        // A new mark keeps the cell 1 event from being found again.
        mark = m_page.received();
        drag(from, from);
        data = m_page.waitForEvent(mark, 0, 0).value("Data").toObject();
        QCOMPARE(data.value("Channel"), QJsonValue(0));
        // Cell 0 still reports its zoom after cell 1 was selected, so the zoom stays with the
        // cell.
        QCOMPARE(data.value("DigitalZoom"), QJsonValue(true));
    }

    void snapshotFileWritten()
    {
        const QJsonObject answer = m_page.ask(preview(9, {{"Channel", 1}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        const QString folder = answer.value("CapPath").toString();
        // The snapshot folder is expected to lie under Sentamo's own folder.
        QVERIFY(folder.startsWith(m_sentamo.bin().path()));
        // For "Channel" 1 exactly one file matching "02_*.bmp" is expected.
        const QStringList files = QDir(folder).entryList({"02_*.bmp"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        // 320 x 240 is the size of the device's pictures.
        QVERIFY(QImage(QDir(folder).filePath(files[0])).size() == QSize(320, 240));
    }

    void closesAllChannels()
    {
        // "SubType" 1 with "Channel" -1 closes every channel, so no live task remains on the
        // device.
        const QJsonObject answer = m_page.ask(preview(1, {{"Channel", -1}}));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(messageKinds(m_page.exchange()), QStringList({"0/2", "0/6", "0/3", "4"}));
        QCOMPARE(liveStreams(), 0);
    }

    void alarmAndDisconnectReachThePage()
    {
        const QJsonObject bySerial{{"LoginType", 1},
                                   {"SN", LiveE2e::kSerial},
                                   {"User", "admin"},
                                   {"Password", LiveE2e::kPassword}};
        // This log-in is by serial number and adds "AlarmStyle" "Tool".
        QCOMPARE(login(bySerial, {{"AlarmStyle", "Tool"}}).value("Ret"), QJsonValue(100));
        int mark = m_page.received();
        // The device's control answer for the alarm is expected to be "1".
        QCOMPARE(m_device.control("alarm " + LiveE2e::kSerial + " 2 5 0"), QStringLiteral("1"));
        // The event is found by "MainEvent" 2. Only its "AlarmInfo" is compared.
        QCOMPARE(m_page.waitForEvent(mark, 2, 0).value("AlarmInfo").toObject(),
                 (QJsonObject{{"Channel", 2}, {"Event", "VideoLoss"}, {"Status", "Start"}}));

        mark = m_page.received();
        // Dropping the device must reach the page as exactly this "MainEvent" 5 message.
        QVERIFY(!m_device.control("drop " + LiveE2e::kSerial).isNull());
        QCOMPARE(m_page.waitForEvent(mark, 5, 0),
                 (QJsonObject{{"MainEvent", 5}, {"SubEvent", 0}, {"Ret", 100}}));
    }

    void logsInAgainAtTheDevicesNewAddress()
    {
        // This logs in again after the drop in the previous slot.
        QCOMPARE(login(byAddress(LiveE2e::kPassword)).value("Ret"), QJsonValue(100));
        QCOMPARE(m_page.ask(preview(0, {{"Channel", 260}, {"Stream", 0}})).value("Ret"),
                 QJsonValue(100));
        // The log-in laid the grid out for the device's 16 channels again.
        QVERIFY2(cellsShow(4, firstChannels(4)), qPrintable(m_strLastScreen));

        // The device keeps its port; only its address changes, to 127.0.0.2.
        const int port = m_device.port(LiveE2e::kSerial);
        const int mark = m_page.received();
        QVERIFY(
            !m_device
                 .control(QStringLiteral("move %1 127.0.0.2 %2").arg(LiveE2e::kSerial).arg(port))
                 .isNull());
        // Only a "MainEvent" 5 event is required here; its content is not compared.
        QVERIFY(!m_page.waitForEvent(mark, 5, 0).isEmpty());

        // Logging in again at the new address is expected to keep the same serial and session id.
        const QJsonObject answer =
            m_page.ask({{"MainType", 28}, {"SubType", 0}, {"IPAddress", "127.0.0.2"}});
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("SerialNo"), QJsonValue(LiveE2e::kSerial));
        QCOMPARE(answer.value("Id"), QJsonValue(kFirstSession));
        // The live page opens the channels again in their cells.
        QCOMPARE(m_page.ask({{"MainType", 2}, {"SubType", 0}}).value("Ret"), QJsonValue(100));
        // Four live streams match the four cells checked next.
        QCOMPARE(liveStreams(), 4);
        QVERIFY2(cellsShow(4, firstChannels(4)), qPrintable(m_strLastScreen));
    }

    void closingTheSessionEndsThePlugin()
    {
        // Closing the page's connection is expected to end the device session and, after that, the
        // Lorimex process.
        m_client.close();
        QVERIFY(
            waitUntil([&] { return m_device.status(LiveE2e::kSerial)["sessions"].size() == 0; }));
        const QString program = m_sentamo.bin().filePath("x64/Lorimex_x64");
        QVERIFY(waitUntil([&] { return processesOf(program).isEmpty(); }));

        // The plug-in's log tells the log-out and keeps no password or token.
        QStringList lines;
        // Every file in the plug-in's log folder is read and joined, so each check covers all of
        // the files.
        const QDir logs(m_sentamo.bin().filePath("x64/Log/Plugin"));
        for (const QString& name : logs.entryList(QDir::Files)) {
            QFile file(logs.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            lines << QString::fromLocal8Bit(file.readAll());
        }
        const QString log = lines.join('\n');
        QVERIFY(log.contains(QStringLiteral("logout nSessionID=%1").arg(kFirstSession)));
        QVERIFY(log.contains(QStringLiteral("stop preview end")));
        // Neither the real password nor the wrong one used in logInErrors, "nope", may appear in
        // any log.
        QVERIFY(!log.contains(LiveE2e::kPassword));
        QVERIFY(!log.contains(QStringLiteral("nope")));
    }
};

QTEST_GUILESS_MAIN(TestLiveViewX11)
#include "tst_live_view_x11.moc"
