// Playback and downloads end to end: a page client talks to the real Sentamo, which runs the
// real Lorimex over a stand-in browser on the test's own X display; Lorimex logs in to the
// simulated device, plays its recordings into the playback cells (checked on a screenshot),
// downloads and converts them, and plays a local file.
#include <QtTest>

#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/platform/pictor/MediaFixture.h"
#include "tests/support/PageClient.h"
#include "tests/support/PageMessages.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"

namespace {

// Serial of the simulated device, used to look up both its port and its status.
const QString kSerial = QStringLiteral("TSTPLAY001");
// The trailing space lets a time be appended to give a full begin or end time.
const QString kDay = QStringLiteral("2024-07-05 ");
// Browser frame on the screen, page area inside the frame, and plug-in inside the page. Adding
// their top-left corners gives the plug-in's screen origin: (60+0+20, 40+60+20) = (80, 120).
const QRect kFrame(60, 40, 900, 700);
const QRect kPage(0, 60, 900, 640);
const QRect kPlace(20, 20, 640, 480); // where the page puts the plug-in

// One-line JSON text for the page client.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// The cases run in declaration order on the one log-in made in initTestCase, and each case leaves
// the page in the state the next one expects.
class TestPlaybackX11 : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    DeviceProgram m_device;
    StandinBrowser m_browser;
    SentamoRunner m_sentamo;
    PageClient m_page;
    QList<QJsonObject> m_events;
    int m_nMsgId = 0;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Sends a request and waits for its answer; events that come meanwhile are kept.
    QJsonObject ask(int mainType, int subType, QJsonObject keys = QJsonObject())
    {
        const int id = ++m_nMsgId;
        keys["MainType"] = mainType;
        keys["SubType"] = subType;
        keys["MsgID"] = id;
        m_page.send(compact(keys).toUtf8());
        for (;;) {
            const QString text = m_page.next();
            // A null string from next() yields a failure object, so the caller's comparison fails
            // and prints it.
            if (text.isNull())
                return QJsonObject{{"failure", "no answer"}};
            QJsonObject message = jsonObject(text);
            // Matched by its id and by Msg repeating MainType; any other message is kept.
            if (message.value("MsgID") == id && message.value("Msg") == mainType)
                return message;
            m_events << message;
        }
    }

    // The first event of that kind (and "Data" "Wnd" when given) that came after `from` events
    // had been kept.
    QJsonObject event(int mainEvent, int subEvent, int from, int wnd = -1)
    {
        QJsonObject found;
        waitUntil([&] {
            while (m_page.pending() > 0)
                m_events << jsonObject(m_page.next());
            // Only events from index from onward count, and the first match is returned. An empty
            // object means waitUntil gave up.
            for (const QJsonObject& event : m_events.mid(from)) {
                if (isEvent(event, mainEvent, subEvent) &&
                    (wnd < 0 || event.value("Data").toObject().value("Wnd") == wnd)) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The centre of a playback cell of the 2 x 2 grid on a screenshot of the whole screen.
    QColor cellCentre(int cell)
    {
        const QString file = path("screen.png");
        QProcess import;
        import.start(QStringLiteral("import"), {"-window", "root", file});
        // A failed screenshot gives an invalid colour, which isDark() treats as not dark.
        if (!import.waitForFinished(20000) || import.exitCode() != 0)
            return QColor();
        // For cell 1, w = 320 and h = 240, so its centre is (80+320+160, 120+0+120) = (560, 240).
        // Cell 2 is at (80+0+160, 120+240+120) = (240, 480).
        const QPoint origin = kFrame.topLeft() + kPage.topLeft() + kPlace.topLeft();
        const int w = kPlace.width() / 2;
        const int h = kPlace.height() / 2;
        return QImage(file).pixelColor(origin +
                                       QPoint((cell % 2) * w + w / 2, (cell / 2) * h + h / 2));
    }

    // The device sends nothing: no playback or download runs in its sessions.
    bool deviceIsIdle()
    {
        const Json::Value status = m_device.status(kSerial);
        // Any session with tasks means something still plays or downloads.
        for (const Json::Value& session : status["sessions"]) {
            if (!session["tasks"].empty())
                return false;
        }
        // A status that is not an object, such as when the device gives no answer, never counts as
        // idle.
        return status.isObject();
    }

    // Lightness runs from 0 to 255, and an invalid colour is never dark.
    static bool isDark(const QColor& colour) { return colour.isValid() && colour.lightness() < 24; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_device.start(QStringLiteral("playback.json")));
        QVERIFY(m_browser.start("Devices - Web Viewer", kFrame, kPage));
        // Sentamo is shown on the display that this test process runs on.
        m_sentamo.showOn(qEnvironmentVariable("DISPLAY"));
        QVERIFY(m_sentamo.start());
        QVERIFY(m_page.open(54466));

        const QJsonObject device{{"LoginType", 0},
                                 {"IP", "127.0.0.1"},
                                 {"Port", m_device.port(kSerial)},
                                 {"User", "admin"},
                                 {"Password", "play001"}};
        const QJsonObject login =
            ask(8, 0, {{"Device", device}, {"Title", "Web Viewer"}, {"Browse", 2}});
        QCOMPARE(login.value("Ret"), QJsonValue(100));
        const QJsonObject place{{"Left", kPlace.x()},
                                {"Top", kPlace.y()},
                                {"Width", kPlace.width()},
                                {"Height", kPlace.height()}};
        // Places the plug-in at kPlace inside the page, which cellCentre() assumes.
        QCOMPARE(ask(12, 2, {{"Pos", place}}).value("Ret"), QJsonValue(100));
        // With ImageType 0, snapshots are later expected as .bmp files in the capture folder.
        QCOMPARE(ask(18, 50,
                     {{"RecPath", path("Records")},
                      {"CapPath", path("Captures")},
                      {"DownPath", path("Downloads")},
                      {"RecordType", 2},
                      {"ImageType", 0},
                      {"VideoType", 0}})
                     .value("Ret"),
                 QJsonValue(100));
        // Later cases leave the page with ask(2, 0) and come back to it with this request.
        QCOMPARE(ask(2, 1).value("Ret"), QJsonValue(100));
    }

    void deviceRecordingsPlayInTheirCells()
    {
        QCOMPARE(ask(5, 36, {{"Mode", 2}}).value("Ret"), QJsonValue(100));
        // Events kept before this point are ignored by the event() calls below.
        const int from = m_events.size();
        // Channel 0 plays one second in cell 0 and channel 1 plays one minute in cell 1, so
        // channel 0 ends while channel 1 still plays.
        const QJsonArray entries{QJsonObject{{"Channel", 0},
                                             {"FileType", 0},
                                             {"BeginTime", kDay + "08:00:00"},
                                             {"EndTime", kDay + "08:00:01"},
                                             {"Wnd", 0}},
                                 QJsonObject{{"Channel", 1},
                                             {"FileType", 0},
                                             {"BeginTime", kDay + "10:00:00"},
                                             {"EndTime", kDay + "10:01:00"},
                                             {"Wnd", 1}}};
        const QJsonObject started =
            ask(5, 34, {{"Mode", 2}, {"SelectWnd", 1}, {"Stream", 0}, {"FileInfo", entries}});
        QCOMPARE(started.value("Ret"), QJsonValue(100));
        QCOMPARE(started.value("ChnStatus").toArray().size(), 2);
        // Selecting cell 1 reports its state.
        QCOMPARE(event(1, 0, from, 1).value("Data").toObject().value("Status"), QJsonValue(2));

        // Cell 1 lights up once decoding starts, while cell 2 has no recording and stays dark.
        QVERIFY(waitUntil([&] { return !isDark(cellCentre(1)); }));
        QVERIFY(isDark(cellCentre(2))); // nothing plays there
        // The end event of the one-second recording names channel 0 and cell 0.
        const QJsonObject ended = event(1, 2, from);
        QCOMPARE(ended.value("Data").toObject(), (QJsonObject{{"Chn", 0}, {"Wnd", 0}}));

        // Cmd 2 on channel 1 is answered with status 4 in ChnStatus.
        const QJsonObject paused = ask(5, 40, {{"Channel", 1}, {"Cmd", 2}, {"Param", 0}});
        QCOMPARE(paused.value("ChnStatus").toArray().first().toObject().value("Status"),
                 QJsonValue(4));
        const QJsonObject snapshot = ask(5, 41, {{"Channel", 1}});
        QCOMPARE(snapshot.value("Ret"), QJsonValue(100));
        // One capture with the 02_ prefix lands in the capture folder set in initTestCase.
        QCOMPARE(QDir(path("Captures")).entryList({"02_*.bmp"}, QDir::Files).size(), 1);

        // Channel -1 stops channel 1 too: the device goes idle and cell 1 turns dark again.
        QCOMPARE(ask(5, 35, {{"Channel", -1}}).value("Ret"), QJsonValue(100));
        QVERIFY(waitUntil([&] { return deviceIsIdle(); }));
        QVERIFY(waitUntil([&] { return isDark(cellCentre(1)); }));
    }

    void leavingThePlaybackPageEndsThePlayback()
    {
        const QJsonArray entries{QJsonObject{{"Channel", 1},
                                             {"FileType", 0},
                                             {"BeginTime", kDay + "10:00:00"},
                                             {"EndTime", kDay + "10:01:00"},
                                             {"Wnd", 0}}};
        QCOMPARE(ask(5, 34, {{"Mode", 2}, {"SelectWnd", 0}, {"Stream", 0}, {"FileInfo", entries}})
                     .value("Ret"),
                 QJsonValue(100));
        // Playback already runs on the device by the time the answer arrives.
        QVERIFY(!deviceIsIdle());
        // Leaving the page stops the playback, and coming back restores the page for the later
        // cases.
        QCOMPARE(ask(2, 0).value("Ret"), QJsonValue(100));
        QVERIFY(waitUntil([&] { return deviceIsIdle(); }));
        QCOMPARE(ask(2, 1).value("Ret"), QJsonValue(100));
    }

    void downloadsBecomeAviFiles()
    {
        const int from = m_events.size();
        // The length is given as hexadecimal text.
        const QJsonArray files{QJsonObject{{"FileName", "/rec/ch0/a.h264"},
                                           {"FileLength", "0x00001000"},
                                           {"BeginTime", kDay + "08:00:00"},
                                           {"EndTime", kDay + "08:00:01"}}};
        const QJsonObject answer = ask(
            5, 39,
            {{"FileInfo", files}, {"Stream", 0}, {"Channel", 0}, {"FileType", 0}, {"Event", ""}});
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("DownPath").toString(), path("Downloads"));
        const QJsonObject finished = event(1, 5, from);
        QCOMPARE(finished.value("Data").toObject().value("DownPath").toString(), path("Downloads"));
        // Exactly one file, the AVI, is left in the download folder.
        QCOMPARE(QDir(path("Downloads")).entryList(QDir::Files),
                 QStringList{"01_2024-07-05_080000_080001.avi"});
    }

    void aLocalFilePlaysToItsEnd()
    {
        const QString file = path("local.h264");
        // A solid red raw H.264 stream to play from disk.
        QVERIFY(MediaFixture::encodeRaw(file, "color=c=red:size=176x144:rate=25", 25,
                                        MediaFixture::Codec::H264));
        QCOMPARE(ask(5, 36, {{"Mode", 0}}).value("Ret"), QJsonValue(100));
        const int from = m_events.size();
        const QJsonObject answer = ask(5, 33, {{"LocalBackPlayPath", file}});
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        // The local file plays in cell 0.
        QCOMPARE(answer.value("Wnd"), QJsonValue(0));
        // The end event shows that the file played to its end.
        QCOMPARE(event(1, 2, from).value("Data").toObject(), (QJsonObject{{"Chn", 0}, {"Wnd", 0}}));
    }

    // Closing the page's session ends the plug-in's device session with it.
    void cleanupTestCase()
    {
        m_page.close();
        QVERIFY(waitUntil([&] {
            const Json::Value status = m_device.status(kSerial);
            // An object with an empty sessions array shows that the device answered and holds no
            // session.
            return status.isObject() && status["sessions"].empty();
        }));
    }
};

XVFB_TEST_MAIN(TestPlaybackX11)
#include "tst_playback_x11.moc"
