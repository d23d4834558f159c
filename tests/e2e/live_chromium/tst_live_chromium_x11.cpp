// The live view with a real browser as the page: Debian's Chromium shows a small test page on
// the test's own X display; the page opens its web-socket session to the real Sentamo and logs
// in; the real Lorimex finds the browser window by the page's title and lays its cells over the
// page, where a picture of the screen shows the device's channels.
#include <QtTest>

#include "tests/e2e/live_support/LiveE2e.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestPaths.h"
#include "tests/support/x11/XvfbServer.h"

namespace {

const QString kTitle = QStringLiteral("Lorimex Live Test");
const QRect kBrowser(60, 40, 1000, 760); // Chromium's window, all page in app mode
const QRect kPlace(40, 50, 640, 480);    // where the page puts the plug-in
const QColor kPageColour(0x20, 0x60, 0xa0);
// Chromium's start is slow on a loaded machine.
constexpr int kBrowserWaitMs = 60000;

} // namespace

class TestLiveChromiumX11 : public QObject
{
    Q_OBJECT

    XvfbServer m_xvfb;
    DeviceProgram m_device;
    SentamoRunner m_sentamo;
    PythonPeer m_relay;
    ChildProcess m_chromium;
    QTemporaryDir m_profile;
    LivePageSession m_page{
        [this](const QByteArray& text) { command(text); },
        [this](int timeoutMs) { return m_relay.waitForLine(QStringLiteral("MSG "), timeoutMs); }};
    QString m_strLastScreen;

    void command(const QByteArray& line) { m_relay.process().write(line + '\n'); }

    int deviceSessions()
    {
        const Json::Value status = m_device.status(LiveE2e::kSerial);
        return int(status["sessions"].size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_profile.isValid());
        QVERIFY(m_xvfb.start(1280, 960));
        QVERIFY(m_device.start(LiveE2e::kDeviceFile));
        m_sentamo.showOn(m_xvfb.display());
        QVERIFY(m_sentamo.start());
        QVERIFY(m_relay.start(
            QDir(TestPaths::sourceDir()).filePath("tests/e2e/live_chromium/page_relay.py"), {}));

        QProcessEnvironment browser = QProcessEnvironment::systemEnvironment();
        browser.insert("DISPLAY", m_xvfb.display());
        browser.insert("HOME", m_profile.path());
        m_chromium.setEnvironment(browser);
        m_chromium.process().setProcessChannelMode(QProcess::MergedChannels);
        m_chromium.process().setStandardOutputFile(QProcess::nullDevice());
        const QString url = QStringLiteral("http://127.0.0.1:%1/?ip=127.0.0.1&port=%2&user=admin&"
                                           "password=%3")
                                .arg(m_relay.port())
                                .arg(m_device.port(LiveE2e::kSerial))
                                .arg(LiveE2e::kPassword);
        QVERIFY(m_chromium.start(
            "chromium",
            {"--no-sandbox", "--test-type", "--disable-gpu", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--no-first-run",
             "--no-default-browser-check", "--password-store=basic",
             "--user-data-dir=" + m_profile.filePath("profile"),
             QStringLiteral("--window-position=%1,%2").arg(kBrowser.x()).arg(kBrowser.y()),
             QStringLiteral("--window-size=%1,%2").arg(kBrowser.width()).arg(kBrowser.height()),
             "--app=" + url}));
    }

    void cleanupTestCase()
    {
        m_chromium.process().terminate();
        m_chromium.waitForExit(10000);
    }

    void pageLogsIn()
    {
        // The page's session opens once Chromium has loaded it, then it logs in.
        QCOMPARE(m_relay.waitForLine(QStringLiteral("MSG OPEN"), kBrowserWaitMs), QString(""));
        const QString text = m_relay.waitForLine(QStringLiteral("MSG "), 30000);
        const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
        QCOMPARE(answer.value("Msg"), QJsonValue(8));
        QCOMPARE(answer.value("MsgID"), QJsonValue("login"));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        // Chromium draws its page into its top-level window: there is no page window to find.
        QCOMPARE(answer.value("adjustBytool"), QJsonValue(false));
        QCOMPARE(deviceSessions(), 1);
    }

    void cellsShowTheVideoOverThePage()
    {
        QCOMPARE(m_page.ask(LiveE2e::showAt(kPlace)).value("Ret"), QJsonValue(100));
        QCOMPARE(m_page.ask({{"MainType", 3}, {"SubType", 1}}).value("Ret"), QJsonValue(100));
        const QJsonObject answer =
            m_page.ask({{"MainType", 4}, {"SubType", 0}, {"Channel", 260}, {"Stream", 0}});
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(messageKinds(m_page.exchange()), QStringList({"0/2", "0/6", "0/3", "4"}));

        const QRect cells = kPlace.translated(kBrowser.topLeft());
        QImage screen;
        const bool shown = QTest::qWaitFor(
            [&] {
                screen = LiveE2e::grabScreen(m_xvfb.display());
                return LiveE2e::cellsShow(screen, cells, 2, {0, 1, 2, 3}, m_strLastScreen) &&
                       LiveE2e::near(screen.pixelColor(kBrowser.topLeft() + QPoint(20, 20)),
                                     kPageColour) &&
                       LiveE2e::near(screen.pixelColor(cells.bottomRight() + QPoint(20, 20)),
                                     kPageColour);
            },
            20000);
        if (!shown)
            screen.save(QDir::temp().filePath("tst_live_chromium_x11.png"));
        QVERIFY2(shown, qPrintable(m_strLastScreen));
    }

    void closingThePageSessionEndsThePlugin()
    {
        const QJsonObject answer = m_page.ask({{"MainType", 4}, {"SubType", 1}, {"Channel", -1}});
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        command("CLOSE");
        QVERIFY(waitUntil([&] { return deviceSessions() == 0; }));
    }
};

QTEST_GUILESS_MAIN(TestLiveChromiumX11)
#include "tst_live_chromium_x11.moc"
