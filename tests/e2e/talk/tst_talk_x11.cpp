// Talk and the custom alarm voice from a page client through the real Sentamo and Lorimex to
// the simulated recorder, on a machine without a sound card: what needs sound answers that it
// failed, what does not (the talk ability, the voice files) reaches the device.
#include <QAudioDeviceInfo>
#include <QtTest>

#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/plugin/media/TalkTestKit.h"
#include "tests/support/PageClient.h"
#include "tests/support/PageMessages.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestFiles.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"

namespace {

// Serial of the simulated recorder: the same key finds the port to log in to and the status whose
// talk tasks and files are checked.
const QString kRecorder = QStringLiteral("TSTREC0004");
const QString kTitle = QStringLiteral("Web Viewer");

} // namespace

// Its slots run in the order they are declared, on one page connection and one log-in: the
// requests before the log-in, then `logIn`, then the ones that reach the device, and `logOut`
// last. Events that `answerTo` passes over are kept in `m_events` for `nextWith`.
class TestTalkX11 : public QObject
{
    Q_OBJECT

    DeviceProgram m_device;
    StandinBrowser m_browser;
    SentamoRunner m_sentamo;
    PageClient m_page;
    QList<QJsonObject> m_events;

    // The page is this Sentamo's first browser session.
    QString voiceFile() { return m_sentamo.bin().filePath("x64/Session1/customAlarmVoice.pcm"); }

    // What comes for `request` up to a probe's answer: requests that need the device are
    // handled in order, so an unanswered request shows as the probe's answer. (One that needs
    // neither the device nor the window may go ahead of a request that waits long.)
    QJsonObject answerTo(const QByteArray& request)
    {
        // The probe is sent right after the request, so whatever comes between them belongs to the
        // request. The last such message wins. If nothing came, the probe's own answer is
        // returned, which is what `logOut` checks for.
        m_page.send(request);
        m_page.send(R"({"MainType":16,"SubType":3,"MsgID":"probe"})");
        QJsonObject answer;
        for (;;) {
            const QString text = m_page.next();
            // A null text from `next` means nothing more came, and that shows up as a "failure"
            // member that no expected answer has.
            if (text.isNull())
                return QJsonObject{{"failure", "no answer"}};
            const QJsonObject message = jsonObject(text);
            // Events are not answers. Keeping them lets `nextWith` still find one that came while
            // an answer was awaited.
            if (message.contains("MainEvent"))
                m_events << message;
            else if (message.value("MsgID") == QJsonValue("probe"))
                return answer.isEmpty() ? message : answer;
            else
                answer = message;
        }
    }

    // Waits for the first message, event or answer, whose `key` equals `value`. It returns it and
    // drops it from `m_events`, so a second call finds the next one. If the wait ends with nothing
    // found, the result is empty and `removeOne` removes nothing.
    QJsonObject nextWith(const QString& key, int value)
    {
        QJsonObject found;
        waitUntil([&] {
            // Everything pending is kept, not just events, because `aVoiceReachesTheDevice` looks
            // for an answer ("Msg" 30) here too.
            while (m_page.pending() > 0)
                m_events << jsonObject(m_page.next());
            for (const QJsonObject& message : m_events)
                if (message.value(key) == value && found.isEmpty())
                    found = message;
            return !found.isEmpty();
        });
        m_events.removeOne(found);
        return found;
    }

    // The talk tasks the device holds for the recorder; empty means no talk reached it.
    Json::Value talks() { return TalkTestKit::talkTasks(m_device, kRecorder); }

private slots:
    void initTestCase()
    {
        // The expected 1016 answers rely on there being no audio device at all, so any default
        // input or output skips the whole case.
        if (!QAudioDeviceInfo::defaultOutputDevice().isNull() ||
            !QAudioDeviceInfo::defaultInputDevice().isNull())
            QSKIP("this machine has a sound card");
        QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        QVERIFY(m_browser.start("Devices - " + kTitle, QRect(40, 40, 900, 700),
                                QRect(0, 60, 900, 640)));
        QVERIFY(m_browser.command("focus"));
        m_sentamo.showOn(qEnvironmentVariable("DISPLAY"));
        QVERIFY(m_sentamo.start());
        // The page joins the plug-in host on this port; every slot uses this one connection.
        QVERIFY(m_page.open(54466));
    }

    void beforeTheLogIn_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        // Stopping talk or recording with nothing running is answered 100. Asking for what needs a
        // session or a recorded voice is not.
        QTest::newRow("stop talk without a session")
            << QByteArray(R"({"MainType":16,"SubType":2,"MsgID":1})")
            << QByteArray(R"({"Msg":16,"SubMsg":2,"MsgID":1,"Ret":100})");
        QTest::newRow("talk") << QByteArray(R"({"MainType":16,"SubType":1,"MsgID":2})")
                              << QByteArray(R"({"Msg":16,"SubMsg":1,"MsgID":2,"Ret":1016})");
        QTest::newRow("stop recording")
            << QByteArray(R"({"MainType":20,"SubType":1,"MsgID":3})")
            << QByteArray(R"({"Msg":20,"SubMsg":1,"MsgID":3,"Ret":100})");
        QTest::newRow("test a voice never recorded")
            << QByteArray(R"({"MainType":20,"SubType":2,"MsgID":4})")
            << QByteArray(R"({"Msg":20,"SubMsg":2,"MsgID":4,"Ret":1016})");
        QTest::newRow("send a voice never recorded")
            << QByteArray(R"({"MainType":20,"SubType":3,"Channel":0,"FilePurpose":7,"MsgID":5})")
            << QByteArray(R"({"Msg":20,"SubMsg":3,"MsgID":5,"Ret":1016})");
        QTest::newRow("the empty voice file")
            << QByteArray(R"({"MainType":30,"SubType":2,"Channel":0,"MsgID":6})")
            << QByteArray(R"({"Msg":30,"SubMsg":2,"MsgID":6,"Ret":109})");
        QTest::newRow("an unknown file kind")
            << QByteArray(R"({"MainType":30,"SubType":7,"MsgID":7})")
            << QByteArray(R"({"Msg":30,"SubMsg":7,"MsgID":7,"Ret":1020})");
    }

    void beforeTheLogIn()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QCOMPARE(answerTo(request), jsonObject(answer));
    }

    void logIn()
    {
        // Nothing was recorded, so nothing was sent or left behind.
        QVERIFY(!QFile::exists(voiceFile()));
        const QJsonObject answer = answerTo(
            QStringLiteral(R"({"MainType":8,"SubType":0,"MsgID":10,"Title":"%1","Browse":2,)"
                           R"("Device":{"LoginType":0,"IP":"127.0.0.1","Port":%2,)"
                           R"("User":"admin","Password":"secret4"}})")
                .arg(kTitle)
                .arg(m_device.port(kRecorder))
                .toUtf8());
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
    }

    void withoutSound_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("talk with any channel")
            << QByteArray(R"({"MainType":16,"SubType":0,"Channel":255})");
        QTest::newRow("talk with the device") << QByteArray(R"({"MainType":16,"SubType":1})");
        QTest::newRow("the alarm sound")
            << QByteArray(R"({"MainType":16,"SubType":1,"AutoTestEnabled":true})");
        QTest::newRow("record a voice") << QByteArray(R"({"MainType":20,"SubType":0})");
        QTest::newRow("test a voice") << QByteArray(R"({"MainType":20,"SubType":2})");
    }

    // A full voice file is written first, so each row gets 1016 even with a file present, and the
    // device still has no talk task afterwards.
    void withoutSound()
    {
        QFETCH(QByteArray, request);
        QVERIFY(writeFile(voiceFile(), QByteArray(800, 'v')));
        QCOMPARE(answerTo(request).value("Ret"), QJsonValue(1016));
        QVERIFY(talks().empty());
    }

    void talkAbility()
    {
        const QJsonObject answer = answerTo(R"({"MainType":16,"SubType":3,"MsgID":11})");
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        // The expected array has four entries, and only the first is true.
        QCOMPARE(answer.value("Data").toObject().value("SupportIPCTalk"),
                 QJsonValue(QJsonArray{true, false, false, false}));
    }

    void aVoiceReachesTheDevice()
    {
        QVERIFY(writeFile(voiceFile(), QByteArray(800, 'v')));
        // The 100 answer comes first; the transfer's own result follows as event 6, sub-event 2.
        // Only after that event is the file checked as gone.
        QCOMPARE(answerTo(R"({"MainType":20,"SubType":3,"Channel":0,"FilePurpose":7,"MsgID":12})")
                     .value("Ret"),
                 QJsonValue(100));
        QCOMPARE(nextWith("MainEvent", 6), jsonObject(R"({"MainEvent":6,"SubEvent":2,"Ret":100})"));
        QVERIFY(!QFile::exists(voiceFile()));

        QVERIFY(writeFile(voiceFile(), QByteArray(400, 'w')));
        // Sent directly rather than through `answerTo`, and the answer is taken with `nextWith`
        // ("Msg" 30), which also drains what is pending.
        m_page.send(R"({"MainType":30,"SubType":3,"Channel":0,"MsgID":13})");
        QCOMPARE(nextWith("Msg", 30), jsonObject(R"({"Msg":30,"SubMsg":3,"MsgID":13,"Ret":100})"));

        const Json::Value files = m_device.status(kRecorder)["files"];
        // The device keeps the files in the order they arrived: the 800-byte voice, then the
        // 400-byte one with purpose 7.
        QCOMPARE(int(files.size()), 2);
        QCOMPARE(files[0]["size"].asInt(), 800);
        QCOMPARE(files[1]["size"].asInt(), 400);
        QCOMPARE(files[1]["purpose"].asInt(), 7);
    }

    // The log-out carries no "MsgID". Getting the probe back shows that no answer of its own came
    // before the probe's.
    void logOut() { QCOMPARE(answerTo(R"({"MainType":9})").value("MsgID"), QJsonValue("probe")); }
};

XVFB_TEST_MAIN(TestTalkX11)
#include "tst_talk_x11.moc"
