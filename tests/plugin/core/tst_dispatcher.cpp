/*
 * Tests how CPluginManage answers page requests, reports system status, logs out when the link
 * ends and moves work between its worker thread and the GUI thread. init builds a new dispatcher
 * for each test, handing it scripted system figures, and connects a MessageSink that records every
 * sent text with its arrival time. Requests are queued to the dispatcher's thread. answersTo and
 * sentSince follow each request with a probe and treat everything sent before the probe's answer
 * as the reply. onWorker runs checks and changes on the worker thread and waits for them, and
 * cleanup stops that thread within five seconds.
 */
#include <atomic>
#include <thread>

#include <QSemaphore>
#include <QtTest>

#include "platform/native/system/ScriptedSystemFigures.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"
#include "tests/plugin/base/PluginTestLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageMessages.h"

namespace {

// Collects what the dispatcher sends, on the test's thread.
class MessageSink : public QObject
{
    Q_OBJECT

public:
    // Kept in step with arrivalMs: entry i of arrivalMs is when messages[i] came, in milliseconds
    // since the sink was built.
    QStringList messages;
    QList<qint64> arrivalMs;
    QElapsedTimer clock;

    MessageSink() { clock.start(); }

public slots:
    void onMessage(const QString& msg)
    {
        messages << msg;
        arrivalMs << clock.elapsed();
    }
};

// Type 35 is a type the dispatcher answers as unknown, so each probe gets a single answer that
// carries "probe" as its MsgID and can mark the end of everything sent before it.
const QString kProbe = QStringLiteral(R"({"MainType":35,"SubType":0,"MsgID":"probe"})");

// Sees whether a plug-in window exists at any time while it watches: every window gets events
// from the moment it is built.
class WindowWatch : public QObject
{
public:
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent*) override
    {
        // Once set, seen stays true. Returning false lets every event go on to its object
        // unchanged.
        seen = seen || qobject_cast<PlayWidget*>(watched) != nullptr;
        return false;
    }
};

} // namespace

class TestDispatcher : public QObject
{
    Q_OBJECT

    PluginTestLog m_log;
    QTemporaryDir m_settings;
    // cleanup only stops this object's worker thread and clears the pointer.
    CPluginManage* m_pDispatcher = nullptr;
    // The dispatcher is given the unique_ptr in init. This pointer is kept so tests can still
    // script the figures.
    ScriptedSystemFigures* m_pFigures = nullptr;
    std::unique_ptr<MessageSink> m_pSink;

    void request(const QString& text)
    {
        // The lambda takes a copy of the pointer rather than this. invokeMethod without a
        // connection type queues the call when the dispatcher lives on another thread, so requests
        // are handled in the order they are made.
        CPluginManage* dispatcher = m_pDispatcher;
        QMetaObject::invokeMethod(dispatcher,
                                  [dispatcher, text] { dispatcher->onRecvWebsocketMsg(text); });
    }

    // Runs f on the worker thread and waits for it.
    void onWorker(const std::function<void()>& f)
    {
        bool done = false;
        m_pDispatcher->returnToThisThread([&] {
            f();
            done = true;
        });
        QVERIFY(waitUntil([&] { return done; }));
    }

    // Everything the dispatcher sent for `text`: requests are handled in order, so what came
    // before the probe's answer belongs to it.
    QStringList answersTo(const QString& text)
    {
        // Any message from this index on can belong to the request.
        const int before = m_pSink->messages.size();
        request(text);
        return sentSince(before);
    }

    // Everything sent since the sink held `before` messages, up to the probe's answer.
    QStringList sentSince(int before)
    {
        request(kProbe);
        // The probe is handled after everything requested before it, so once its answer is the
        // last message, all earlier answers are in.
        if (!waitUntil([&] {
                return m_pSink->messages.size() > before &&
                       m_pSink->messages.last().contains(QLatin1String("probe"));
            }))
            return {QStringLiteral("no answer to the probe")};
        // Cuts off the probe's answer at the end. For example, with before = 4 and six messages,
        // mid(4, 1) returns only the message at index 4.
        return m_pSink->messages.mid(before, m_pSink->messages.size() - before - 1);
    }

    // The link's end, from a thread of its own as the link reports it, while the GUI thread
    // serves the log-out.
    void loseTheLink()
    {
        CPluginManage* dispatcher = m_pDispatcher;
        std::atomic<bool> done{false};
        // BlockingQueuedConnection deadlocks when the caller is on the receiver's thread, so the
        // call is made from a std::thread. The GUI thread keeps serving events in waitUntil while
        // onDisconnect runs.
        std::thread link([&] {
            QMetaObject::invokeMethod(dispatcher, &CPluginManage::onDisconnect,
                                      Qt::BlockingQueuedConnection);
            done = true;
        });
        QVERIFY(waitUntil([&] { return done.load(); }));
        // join only runs after done is set, so it cannot block on a thread that is still waiting.
        link.join();
    }

private slots:
    void initTestCase()
    {
        registerCrossThreadTypes();
        // The log-out releases the window, whose settings go here.
        QVERIFY(m_settings.isValid());
        // m_settings lives for the whole test case, so the folder stays valid for every test.
        LocalSettings::setApplicationFolder(m_settings.path());
    }

    void init()
    {
        auto figures = std::make_unique<ScriptedSystemFigures>();
        m_pFigures = figures.get();
        // The 7 passed here is the session ID that later tests find in the log as "logout
        // nSessionID=7".
        m_pDispatcher = new CPluginManage(QString(), 7, nullptr, std::move(figures));
        // A new sink for each test, so messages and arrival times start empty.
        m_pSink = std::make_unique<MessageSink>();
        connect(m_pDispatcher, &CPluginManage::sendWebSocketMsgSig, m_pSink.get(),
                &MessageSink::onMessage);
    }

    void cleanup()
    {
        QVERIFY(m_pDispatcher->stopWorkerThread(5000));
        m_pDispatcher = nullptr;
    }

    void requestTable_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("answer"); // empty: no answer at all

        // An answer renames MainType to Msg and SubType to SubMsg, echoes MsgID and adds Ret.
        // Types nothing handles get Ret 1020.
        QTest::newRow("unknown type 35") << R"({"MainType":35,"SubType":1,"MsgID":7})"
                                         << R"({"Msg":35,"SubMsg":1,"MsgID":7,"Ret":1020})";
        QTest::newRow("negative type") << R"({"MainType":-1,"SubType":0,"MsgID":"a"})"
                                       << R"({"Msg":-1,"SubMsg":0,"MsgID":"a","Ret":1020})";
        QTest::newRow("missing keys answered as null")
            << R"({"MainType":1})"
            << R"({"Msg":1,"SubMsg":null,"MsgID":null,"Ret":1020})";
        QTest::newRow("MsgID echoed whatever it is")
            << R"({"MainType":300,"SubType":2,"MsgID":{"a":[1]}})"
            << R"({"Msg":300,"SubMsg":2,"MsgID":{"a":[1]},"Ret":1020})";
        QTest::newRow("end of a production test")
            << R"({"MainType":302,"SubType":17,"MsgID":3})"
            << R"({"Msg":302,"SubMsg":17,"MsgID":3,"Ret":100})";
        // Type 0, and a request with no type, get no answer at all. The probe still gets its
        // answer, so answersTo returns an empty list.
        QTest::newRow("type 0") << R"({"MainType":0,"SubType":1,"MsgID":5})" << QString();
        QTest::newRow("no type") << R"({"SubType":1,"MsgID":5})" << QString();
        // A request that cannot be read is answered as it was written.
        QTest::newRow("type as text") << R"({"MainType":"8","MsgID":5})"
                                      << R"({"Msg":"8","SubMsg":null,"MsgID":5,"Ret":1016})";
        QTest::newRow("type as bool") << R"({"MainType":true,"MsgID":5})"
                                      << R"({"Msg":true,"SubMsg":null,"MsgID":5,"Ret":1016})";
        QTest::newRow("type as fraction") << R"({"MainType":35.5,"MsgID":5})"
                                          << R"({"Msg":35.5,"SubMsg":null,"MsgID":5,"Ret":1016})";
        // 4294967304 is 2^32 + 8, which cut to 32 bits would read as type 8. It is answered with
        // Ret 1016 instead.
        QTest::newRow("type beyond 32 bits")
            << R"({"MainType":4294967304,"SubType":1,"MsgID":5})"
            << R"({"Msg":4294967304,"SubMsg":1,"MsgID":5,"Ret":1016})";
        // -4294967296 is -2^32, which cut to 32 bits would be 0.
        QTest::newRow("sub-type beyond 32 bits")
            << R"({"MainType":2,"SubType":-4294967296,"MsgID":5})"
            << R"({"Msg":2,"SubMsg":-4294967296,"MsgID":5,"Ret":1016})";
        // A text that is no request: the page hears so, though nothing of it can be read.
        const QString noRequest = R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})";
        QTest::newRow("array") << R"([{"MainType":35,"MsgID":5}])" << noRequest;
        QTest::newRow("not json") << R"({"MainType":35,"MsgID":5,)" << noRequest;
        // 2000 nested arrays go deeper than the JSON reader accepts, so the text fails to parse
        // like any other broken text.
        QTest::newRow("nested deeper than the reader goes")
            << QString(2000, QLatin1Char('[')) + QString(2000, QLatin1Char(']')) << noRequest;
        QTest::newRow("empty") << QString() << noRequest;
    }

    void requestTable()
    {
        QFETCH(QString, request);
        QFETCH(QString, answer);
        const QStringList answers = answersTo(request);
        if (answer.isEmpty()) {
            QCOMPARE(answers, QStringList());
            return;
        }
        // Each answer is exactly one line: a single newline, at its end. The answer is compared as
        // a JSON object, so key order and spacing do not matter.
        QCOMPARE(answers.size(), 1);
        QVERIFY(answers[0].endsWith(QLatin1Char('\n')));
        QCOMPARE(answers[0].count(QLatin1Char('\n')), 1);
        QCOMPARE(jsonObject(answers[0]), jsonObject(answer));
    }

    void errorLineOnlyForMistypedKeys()
    {
        const QString line = QStringLiteral("[CPluginManage::onRecvWebsocketMsg]");
        // Counts only the error lines that name this handler.
        const auto errors = [&] {
            return m_log.lines().filter(QStringLiteral("can not analyze json")).filter(line).size();
        };
        const int before = errors();
        // Text that is not JSON at all adds no such line. A readable object whose MainType is a
        // string adds exactly one.
        answersTo(QStringLiteral("not json at all"));
        QCOMPARE(errors(), before);
        answersTo(QStringLiteral(R"({"MainType":"8"})"));
        QCOMPARE(errors(), before + 1);
    }

    void longRequests()
    {
        // Builds a request of exactly size characters, all ASCII, so characters equal bytes. The
        // head is 33 characters and the closing quote and brace are 2, so padded(65535) holds
        // 65500 'p's.
        const auto padded = [](int size) {
            const QString head = QStringLiteral("{\"MainType\":33,\"MsgID\":9,\"Pad\":\"");
            return head + QString(size - head.size() - 2, QLatin1Char('p')) + QStringLiteral("\"}");
        };
        // 65535 bytes is still handled. One byte more is refused, but its answer still carries the
        // type and MsgID read from it.
        QCOMPARE(answersTo(padded(65535)).size(), 1);
        // Too long to handle, never dropped without a word.
        QCOMPARE(jsonObject(answersTo(padded(65536)).value(0)),
                 jsonObject(R"({"Msg":33,"SubMsg":null,"MsgID":9,"Ret":1016})"));
        QCOMPARE(m_log.count(QStringLiteral("request of 65536 bytes is longer than 65535")), 1);
        // Unlike type 33, the answer for a too-long type 14 carries SubMsg 0, though the request
        // has no SubType.
        const QString alarmTypes = QStringLiteral(R"({"MainType":14,"MsgID":"a","Pad":"%1"})")
                                       .arg(QString(70000, QLatin1Char('p')));
        QCOMPARE(jsonObject(answersTo(alarmTypes).value(0)),
                 jsonObject(R"({"Msg":14,"SubMsg":0,"MsgID":"a","Ret":1016})"));
    }

    // The log shows the request as read and masked, whatever escapes spelled its names.
    void secretsNeverReachTheLog()
    {
        answersTo(QStringLiteral(R"({"MainType":33,"MsgID":1,"Device":{"\u0050assword":"hunter2",)"
                                 R"("tcs\u0054oken":12345,"User":"admin"},"key":["s3cr3t"]})"));
        answersTo(QStringLiteral("not json \"Password\":\"hunter2"));
        const QString log = m_log.lines().join(QLatin1Char('\n'));
        QVERIFY(!log.contains(QStringLiteral("hunter2")));
        QVERIFY(!log.contains(QStringLiteral("12345")));
        QVERIFY(!log.contains(QStringLiteral("s3cr3t")));
        // The logged form has its keys sorted and every masked value written as "***".
        QVERIFY(log.contains(QStringLiteral(
            R"(RecvWeb msg={"Device":{"Password":"***","User":"admin","tcsToken":"***"},)"
            R"("MainType":33,"MsgID":1,"key":"***"})")));
    }

    // Once the link has closed, requests still waiting are dropped: the log-out follows at
    // once.
    void requestsWaitingWhenThePageGoesAreDropped()
    {
        CPluginManage* dispatcher = m_pDispatcher;
        QSemaphore busy;
        // The worker stays blocked on the semaphore, so both requests wait in its queue while the
        // page goes.
        dispatcher->returnToThisThread([&] { busy.acquire(); });
        request(QStringLiteral(R"({"MainType":35,"MsgID":1})"));
        request(QStringLiteral(R"({"MainType":36,"SubType":0,"MsgID":2})"));
        dispatcher->onPageGone();
        busy.release();
        // The empty task is queued behind both requests, so when it has run they have been dealt
        // with.
        onWorker([] {});
        QCOMPARE(m_pSink->messages, QStringList());
        QCOMPARE(m_log.count(QStringLiteral("the page has gone, not handled")), 2);
        QVERIFY(dispatcher->pageHasGone());
    }

    void answersAreNeverCut()
    {
        // Well past the old 64 KiB cut, with a multi-byte character at the border.
        const QString body = QString(65534, QLatin1Char('a')) + QString::fromUtf8("é") +
                             QString(10, QLatin1Char('b'));
        const QString longAnswer = QStringLiteral(R"({"Msg":18,"Text":"%1"})").arg(body) + '\n';
        m_pDispatcher->sendWebSocketMsg(longAnswer, false);
        QVERIFY(waitUntil([&] { return !m_pSink->messages.isEmpty(); }));
        QCOMPARE(m_pSink->messages.takeFirst(), longAnswer);

        // Too long for the link at all: the request fails instead.
        const QString tooLong = QStringLiteral(R"({"Msg":18,"SubMsg":2,"MsgID":8,"Text":"%1"})")
                                    .arg(QString(16 * 1024 * 1024, QLatin1Char('x')));
        // 16 MiB of text: the sink receives an error answer built from the text's Msg, SubMsg and
        // MsgID, with Ret 1016, instead of the text itself.
        m_pDispatcher->sendWebSocketMsg(tooLong, false);
        QVERIFY(waitUntil([&] { return !m_pSink->messages.isEmpty(); }));
        QCOMPARE(jsonObject(m_pSink->messages.takeFirst()),
                 jsonObject(R"({"Msg":18,"SubMsg":2,"MsgID":8,"Ret":1016})"));
    }

    void sessionKey_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QJsonValue>("msgId");
        QTest::newRow("with MsgID") << R"({"MainType":32,"SubType":0,"MsgID":3})" << QJsonValue(3);
        QTest::newRow("without MsgID")
            << R"({"MainType":32,"SubType":1})" << QJsonValue(QJsonValue::Null);
    }

    void sessionKey()
    {
        QFETCH(QString, request);
        QFETCH(QJsonValue, msgId);
        QStringList keys;
        // Asks twice in the same test, so the two keys can be compared.
        for (int i = 0; i < 2; ++i) {
            const QStringList answers = answersTo(request);
            QCOMPARE(answers.size(), 1);
            const QJsonObject answer = jsonObject(answers[0]);
            QCOMPARE(answer.value("Msg"), QJsonValue(32));
            QCOMPARE(answer.value("SubMsg"), jsonObject(request).value("SubType"));
            QVERIFY(answer.contains("MsgID"));
            QCOMPARE(answer.value("MsgID"), msgId);
            QCOMPARE(answer.value("Ret"), QJsonValue(100));
            const QJsonObject key = answer.value("key").toObject();
            QCOMPARE(key.value("iv"), QJsonValue(""));
            const QString text = key.value("key").toString();
            // The key is 16 printable ASCII characters, from '!' (33) to '~' (126), so it has no
            // spaces.
            QCOMPARE(text.size(), 16);
            for (QChar c : text)
                QVERIFY(c.unicode() >= 33 && c.unicode() <= 126);
            keys << text;
        }
        // Made from the system's random source: two keys of the same second differ.
        QVERIFY(keys[0] != keys[1]);
        const QString log = m_log.lines().join(QLatin1Char('\n'));
        QVERIFY(log.contains(QStringLiteral("CPluginManage::onMainMsgConsultAesKey")));
        // The log names the handler but never holds a key.
        for (const QString& key : keys)
            QVERIFY(!log.contains(key));
    }

    void statusEventOnlyWhileLoggedIn_data()
    {
        QTest::addColumn<int>("loginId");
        QTest::addColumn<int>("appCpu");
        QTest::addColumn<int>("systemCpu");
        QTest::addColumn<bool>("sent");
        // Status is sent only for a positive login ID with both CPU figures measured. An idle 0
        // still counts as measured, and -1 does not.
        QTest::newRow("logged in") << 3 << 25 << 30 << true;
        QTest::newRow("logged in, idle") << 3 << 0 << 0 << true;
        QTest::newRow("logged out") << 0 << 25 << 30 << false;
        QTest::newRow("failed log-in") << -11300 << 25 << 30 << false;
        QTest::newRow("process not measured") << 3 << -1 << 30 << false;
        QTest::newRow("system not measured") << 3 << 25 << -1 << false;
    }

    void statusEventOnlyWhileLoggedIn()
    {
        QFETCH(int, loginId);
        QFETCH(int, appCpu);
        QFETCH(int, systemCpu);
        QFETCH(bool, sent);
        CPluginManage* dispatcher = m_pDispatcher;
        // The event may reach the sink while onWorker waits, so count from before it.
        const int before = m_pSink->messages.size();
        // The worker sets the login ID and then calls onSendSystemStatus itself, so both happen on
        // the dispatcher's thread.
        onWorker([=] {
            dispatcher->deviceRecord().lLoginID = loginId;
            dispatcher->onSendSystemStatus(appCpu, systemCpu, 200);
        });
        const QStringList answers = sentSince(before);
        QCOMPARE(answers.size(), sent ? 1 : 0);
        if (!sent)
            return;
        const QString expected =
            QStringLiteral(
                R"({"MainEvent":0,"SubEvent":5,"AppCpu":%1,"SystemCpu":%2,"AppMemory":200})")
                .arg(appCpu)
                .arg(systemCpu);
        QCOMPARE(jsonObject(answers[0]), jsonObject(expected));
        int stored[3] = {};
        // The record is read on the worker thread, where the dispatcher changes it.
        onWorker([&] {
            const DEV_SESSION_INFO& record = dispatcher->deviceRecord();
            stored[0] = record.nAppCpu;
            stored[1] = record.nSystemCpu;
            stored[2] = record.nAppMemory;
        });
        QCOMPARE(stored[0], appCpu);
        QCOMPARE(stored[2], 200);
        // Sent without a log line.
        QCOMPARE(m_log.count(QStringLiteral("\"SubEvent\":5")), 0);
    }

    void statusEventsOnceASecondUntilLogOut()
    {
        m_pFigures->setStep({1000, 250, 30, 70});
        // 64 << 20 is 67108864 bytes. The event below reports AppMemory 64, so memory is sent in
        // MiB.
        m_pFigures->setResidentBytes(64ll << 20);
        // Logged out: samples are taken, nothing is sent.
        QVERIFY(waitUntil([&] { return m_pFigures->sampleCount() >= 3; }));
        QCOMPARE(m_pSink->messages, QStringList());

        CPluginManage* dispatcher = m_pDispatcher;
        // A positive login ID is enough for the timer's next samples to be sent.
        onWorker([=] { dispatcher->deviceRecord().lLoginID = 1; });
        QVERIFY(waitUntil([&] { return m_pSink->messages.size() >= 2; }));
        QCOMPARE(jsonObject(m_pSink->messages[0]),
                 jsonObject(
                     R"({"MainEvent":0,"SubEvent":5,"AppCpu":25,"SystemCpu":30,"AppMemory":64})"));
        const qint64 gap = m_pSink->arrivalMs[1] - m_pSink->arrivalMs[0];
        // Paced by the one-second timer, not sent in a burst; a loaded machine may deliver a
        // tick late, so only the lower side is checked.
        QVERIFY2(gap > 300, qPrintable(QString::number(gap)));

        // Type 9 logs out. onWorker runs behind it in the queue, so sent is counted after the
        // log-out has been handled. Two more samples then must send nothing.
        request(QStringLiteral(R"({"MainType":9})"));
        const int samples = m_pFigures->sampleCount();
        onWorker([] {});
        const int sent = m_pSink->messages.size();
        QVERIFY(waitUntil([&] { return m_pFigures->sampleCount() >= samples + 2; }));
        QCOMPARE(m_pSink->messages.size(), sent);
    }

    void linkLossLogsOut()
    {
        CPluginManage* dispatcher = m_pDispatcher;
        // A non-zero login ID makes the dispatcher treat the page as logged in when the link ends.
        onWorker([=] { dispatcher->deviceRecord().lLoginID = 4; });
        loseTheLink();
        int loginId = -1;
        onWorker([&] { loginId = dispatcher->deviceRecord().lLoginID; });
        // Losing the link clears the login ID and logs the session out without sending anything to
        // the page.
        QCOMPARE(loginId, 0);
        QVERIFY(m_log.count(QStringLiteral("logout nSessionID=7")) > 0);
        QCOMPARE(m_pSink->messages, QStringList());
    }

    // A page that never logged in: its plug-in ends at once, without building a window of 64
    // cells only to delete it.
    void linkLossBeforeLogInBuildsNoWindow()
    {
        QVERIFY(!PlayWidget::existingInstance());
        WindowWatch watch;
        // A filter on the application sees events for every object, so any PlayWidget built during
        // the log-out is caught.
        qApp->installEventFilter(&watch);
        loseTheLink();
        // The log-out's steps on the GUI thread run in turn: once a later one has run, so have
        // they.
        bool later = false;
        m_pDispatcher->returnToMainThreadAsync([&] { later = true; });
        QVERIFY(waitUntil([&] { return later; }));
        qApp->removeEventFilter(&watch);
        QVERIFY(!watch.seen);
        QVERIFY(m_log.count(QStringLiteral("logout nSessionID=7")) > 0);
    }

    void handOffs()
    {
        CPluginManage* dispatcher = m_pDispatcher;
        QThread* const gui = QThread::currentThread();
        QThread* ranOn = nullptr;
        int result = 0;
        int seenAfterReturn = 0;
        bool done = false;
        // The worker makes the blocking hand-off, so the GUI thread must run the lambda while
        // waitUntil serves events.
        dispatcher->returnToThisThread([&] {
            // The worker waits: the result is there when the call returns.
            dispatcher->returnToMainThreadSync([&] {
                ranOn = QThread::currentThread();
                result = 42;
            });
            seenAfterReturn = result;
            done = true;
        });
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(ranOn, gui);
        QCOMPARE(seenAfterReturn, 42);

        // On the GUI thread itself the work runs at once.
        bool direct = false;
        // Called from the GUI thread, so nothing is queued and the lambda runs before the call
        // returns.
        dispatcher->returnToMainThreadSync([&] { direct = true; });
        QVERIFY(direct);

        QThread* asyncOn = nullptr;
        dispatcher->returnToThisThread([&] {
            // The asynchronous hand-off returns at once. The test only learns it ran on the GUI
            // thread by waiting for asyncOn.
            dispatcher->returnToMainThreadAsync([&] { asyncOn = QThread::currentThread(); });
        });
        QVERIFY(waitUntil([&] { return asyncOn != nullptr; }));
        QCOMPARE(asyncOn, gui);
    }
};

QTEST_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
