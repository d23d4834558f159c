// A page that makes mistakes: every "MainType" and "SubType" the dispatcher handles, with its
// keys missing and with each key of the wrong type or beyond 32 bits, gets an answer, and the
// plug-in stays up. A request that lacks a key it needs, or holds one of the wrong type, is
// refused and changes nothing. Logged in to a simulated recorder, with choosers that the user
// cancels.
#include <QtTest>

#include "DispatcherFixture.h"
#include "platform/pictor/AudioBackend.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/VersionCheck.h"
#include "tests/plugin/media/SilentAudio.h"

namespace {

const QString kRecorder = QStringLiteral("TSTLIVE008");

// What a request key holds, and so what a wrong one looks like.
enum class Kind {
    Int,    // a text, and a number beyond 32 bits
    Wide,   // a 64-bit number of which the low 32 bits count: a text only
    Text,   // a number
    Bool,   // a text
    Object, // a text
    Array,  // a text, and an array of numbers
};

// A key the request cannot do without: absent, the request is refused.
constexpr bool kNeeded = true;

struct Key {
    const char* name;
    Kind kind;
    bool needed = false;
};

struct Request {
    int mainType;
    int subType;
    QList<Key> keys;
    // "Ret" (or "nRet") of the request without any key, in the order the rows run: the
    // refusal when it lacks a key it needs. A key of the wrong type is answered 1016.
    int bare;
};

bool needsKeys(const Request& request)
{
    for (const Key& key : request.keys) {
        if (key.needed)
            return true;
    }
    return false;
}

QList<QJsonValue> wrongValues(Kind kind)
{
    switch (kind) {
    case Kind::Int:
        return {QJsonValue("x"), QJsonValue(4294967296.0)};
    case Kind::Text:
        return {QJsonValue(7)};
    case Kind::Array:
        return {QJsonValue("x"), QJsonValue(QJsonArray{1, 2})};
    default:
        return {QJsonValue("x")};
    }
}

QString valueText(const QJsonValue& value)
{
    if (value.isString())
        return "text";
    if (value.isArray())
        return "array of numbers";
    return value.toDouble() > 2147483647.0 ? "beyond 32 bits" : "a number";
}

// Every request the dispatcher handles, the unknown SubTypes of each family among them (1020),
// in the order they run: what a request finds depends on those before it. Keys that live-view
// and colour requests leave out read as 0, so the bare requests act on channel 0, which 4/0
// opens and 4/1 closes again. No sound can be captured and every chooser is cancelled. The
// log-in and re-log-in come last: a re-log-in logs in again.
QList<Request> everyRequest()
{
    const Key channel{"Channel", Kind::Int};
    const Key stream{"Stream", Kind::Int};
    const Key neededChannel{"Channel", Kind::Int, kNeeded};
    const Key neededStream{"Stream", Kind::Int, kNeeded};
    const int ok = 100;
    const int failed = 1016;
    const int unknown = 1020;
    const int badKeys = 401015;
    QList<Request> requests = {
        {2, 1, {}, ok},
        {2, 0, {}, ok},
        {3, 3, {}, ok},
        {4, 0, {channel, stream}, ok},
        {4, 1, {{"Channel", Kind::Wide}}, ok},
        {4, 2, {channel}, failed}, // always, as the colours of a live cell are only read
        {4, 3, {{"Type", Kind::Int}, {"Value", Kind::Int}}, failed},
        {4, 4, {channel}, ok},
        {4, 5, {}, ok},
        {4, 6, {}, unknown},
        {4, 7, {}, ok},
        {4, 8, {channel}, failed},
        {4, 9, {channel}, failed},
        {4, 10, {channel, {"Record", Kind::Int}}, failed},
        {4, 11, {}, unknown},
        {4, 12, {}, failed},
        {4, 13, {}, failed},
        {4, 99, {}, unknown},
        {5, 33, {{"LocalBackPlayPath", Kind::Text}}, failed}, // the chooser is cancelled
        {5,
         34,
         {{"Mode", Kind::Int, kNeeded},
          {"SelectWnd", Kind::Int},
          stream,
          channel,
          {"FileInfo", Kind::Array}},
         failed},
        {5, 35, {neededChannel}, failed},
        {5, 36, {{"Mode", Kind::Int, kNeeded}}, failed},
        {5,
         39,
         {{"FileInfo", Kind::Array, kNeeded},
          neededStream,
          neededChannel,
          {"FileType", Kind::Int, kNeeded},
          {"Event", Kind::Text}},
         failed},
        {5, 40, {neededChannel, {"Cmd", Kind::Int, kNeeded}, {"Param", Kind::Int}}, failed},
        {5, 41, {neededChannel}, failed},
        {5, 42, {neededChannel}, failed},
        {5, 43, {neededChannel}, failed},
        {5, 44, {neededChannel}, failed},
        {5, 45, {neededChannel}, failed},
        {5, 46, {}, ok},
        {5, 37, {}, unknown},
        {6, 0, {channel, stream}, ok},
        {6, 1, {}, ok},
        {6, 2, {}, unknown},
        {11, 1, {}, ok},
        {12, 4, {{"Pos", Kind::Object, kNeeded}}, failed},
        {14, 0, {{"alarmtype", Kind::Object, kNeeded}}, failed},
        {15, 0, {}, ok},
        {16,
         0,
         {neededChannel, {"AutoTestEnabled", Kind::Bool}, {"SendInterval", Kind::Int}},
         failed},
        {16, 1, {{"AutoTestEnabled", Kind::Bool}, {"SendInterval", Kind::Int}}, failed},
        {16, 2, {{"AutoTestEnabled", Kind::Bool}}, ok}, // no talk runs
        {16, 3, {}, ok},
        {16, 5, {}, failed},
        {18, 51, {}, ok},
        {18,
         50,
         {{"RecPath", Kind::Text, kNeeded},
          {"CapPath", Kind::Text, kNeeded},
          {"DownPath", Kind::Text, kNeeded},
          {"RecordType", Kind::Int, kNeeded},
          {"ImageType", Kind::Int, kNeeded},
          {"VideoType", Kind::Int, kNeeded}},
         failed},
        {18, 48, {}, failed},
        {18, 52, {}, unknown},
        {19, 0, {}, ok},
        {20, 0, {}, failed},
        {20, 1, {}, ok},
        {20, 2, {}, failed}, // nothing was recorded
        {20, 3, {neededChannel, {"FilePurpose", Kind::Int, kNeeded}}, failed},
        {20, 4, {}, ok},
        {20, 9, {}, failed},
        {21, 0, {}, ok},
        {21, 1, {}, 1007},                       // the recorder refuses the upgrade
        {22, 0, {{"Language", Kind::Text}}, ok}, // the check's result comes as an event
        {24, 0, {channel, {"Step", Kind::Int}}, failed},
        {24, 6, {channel, {"Preset", Kind::Int}}, failed},
        {24, 10, {channel}, failed},
        {24, 11, {channel}, unknown},
        {25, 0, {}, failed},
        {25, 1, {{"FileName", Kind::Text, kNeeded}}, failed},
        {25, 3, {}, unknown},
        {29, 0, {{"Speed", Kind::Int}}, failed},
        {30, 0, {neededChannel}, failed},
        {30, 2, {neededChannel}, failed},
        {30, 7, {}, unknown},
        {32, 0, {}, ok},
        {34,
         1,
         {channel,
          {"RuleType", Kind::Int},
          {"ShowRule", Kind::Int},
          {"AlarmDirectLine", Kind::Int},
          {"AlarmDirectRegion", Kind::Int},
          {"ptsNum", Kind::Int},
          {"RuleLine", Kind::Object},
          {"RuleRegion", Kind::Array}},
         failed},
        {36, 0, {}, ok},
        {302, 3, {{"Module", Kind::Text}, {"Cases", Kind::Text}}, ok},
        {302, 4, {{"filePath", Kind::Text, kNeeded}}, failed},
        {302, 5, {}, ok},
        {302,
         7,
         {{"FileName", Kind::Text, kNeeded},
          {"Length", Kind::Int, kNeeded},
          {"Module", Kind::Text},
          {"Cases", Kind::Text}},
         badKeys},
        {302,
         8,
         {{"FilePath", Kind::Text, kNeeded}, {"Module", Kind::Text}, {"Cases", Kind::Text}},
         badKeys},
        {302, 17, {}, ok},
        {302, 18, {}, ok},
        {302, 9, {}, unknown},
        {35, 0, {}, unknown},
    };
    const QList<Key> login = {{"Device", Kind::Object, kNeeded},
                              {"Title", Kind::Text},
                              {"Browse", Kind::Int},
                              {"WebType", Kind::Text},
                              {"SampleRate_16", Kind::Bool},
                              {"DefaultWndNum", Kind::Int},
                              {"AlarmStyle", Kind::Text}};
    requests.append({8, 0, login, failed});
    requests.append({28, 0, {{"IPAddress", Kind::Text}}, ok});
    return requests;
}

} // namespace

class TestEveryRequest : public QObject
{
    Q_OBJECT

    DispatcherFixture m_fixture;
    int m_nMsgId = 0;

    QByteArray settingsFile() const
    {
        QFile file(QDir(m_fixture.folder()).filePath("ClientCfg.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("none");
    }

    void writeFile(const QString& relative, const QByteArray& content)
    {
        QFile file(QDir(m_fixture.folder()).filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The request goes in as the page wrote it; its answer may come later (a chooser).
    QJsonObject answerTo(QJsonObject request)
    {
        const QString id = QStringLiteral("garbage-%1").arg(++m_nMsgId);
        request.insert("MsgID", id);
        const int mark = m_fixture.received();
        const QString text = QString::fromUtf8(QJsonDocument(request).toJson());
        CPluginManage* dispatcher = m_fixture.dispatcher();
        QMetaObject::invokeMethod(dispatcher, [=] { dispatcher->onRecvWebsocketMsg(text); });
        QJsonObject answer;
        waitUntil(
            [&] {
                for (const QJsonObject& message : m_fixture.receivedSince(mark)) {
                    if (message.value("MsgID") == id && message.contains("Msg")) {
                        answer = message;
                        return true;
                    }
                }
                return false;
            },
            30000);
        return answer;
    }

private slots:
    void initTestCase()
    {
        AudioBackend::replace(std::make_shared<SilentAudio>());
        QVERIFY(m_fixture.start(QStringLiteral("live8.json")));
        // Every chooser is cancelled; no web-file server answers.
        writeFile("Browse", "#!/bin/sh\nexit 1\n");
        QVERIFY(QFile::setPermissions(QDir(m_fixture.folder()).filePath("Browse"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        writeFile("SentamoVersion.ini", "[Tool]\nversion=V1.0.0.0\n"
                                        "versionFileAddr=http://127.0.0.1:1/v.ini\n"
                                        "webFileAddr=http://127.0.0.1:1/web/\n");
        VersionCheck::timeouts() = {2000, 2000, 2000};
        QCOMPARE(m_fixture.answerTo(m_fixture.loginRequest(kRecorder, "live008")).value("Ret"),
                 QJsonValue(100));
    }

    void cleanupTestCase()
    {
        m_fixture.exchange({{"MainType", 9}});
        AudioBackend::replace(nullptr);
    }

    void answered_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<int>("ret");
        for (const Request& entry : everyRequest()) {
            const QJsonObject bare{{"MainType", entry.mainType}, {"SubType", entry.subType}};
            const QString name = QStringLiteral("%1/%2").arg(entry.mainType).arg(entry.subType);
            const QString missing =
                needsKeys(entry) ? " without the keys it needs" : " without keys";
            QTest::newRow(qPrintable(name + missing)) << bare << entry.bare;
            for (const Key& key : entry.keys) {
                for (const QJsonValue& wrong : wrongValues(key.kind)) {
                    QJsonObject request = bare;
                    request.insert(key.name, wrong);
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1 %2 %3").arg(name, key.name, valueText(wrong))))
                        << request << 1016;
                }
            }
        }
    }

    void answered()
    {
        QFETCH(QJsonObject, request);
        QFETCH(int, ret);
        const QByteArray settings = settingsFile();
        const QJsonObject answer = answerTo(request);
        QVERIFY2(!answer.isEmpty(), "no answer");
        QCOMPARE(answer.value("Msg"), request.value("MainType"));
        QCOMPARE(answer.contains("nRet") ? answer.value("nRet") : answer.value("Ret"),
                 QJsonValue(ret));
        // None of them is a request that saves settings.
        QCOMPARE(settingsFile(), settings);
    }

    // The families' own answer shapes, also for a request they could not read.
    void failuresKeepTheirFamilysShape_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("log-in of a device that is a text")
            << QJsonObject{{"MainType", 8}, {"Device", "text"}}
            << QJsonObject{{"Msg", 8}, {"SubMsg", QJsonValue()}, {"Ret", 1016}};
        QTest::newRow("colour page of channel x")
            << QJsonObject{{"MainType", 6}, {"SubType", 0}, {"Channel", "x"}}
            << QJsonObject{{"Msg", 6}, {"SubMsg", 0}, {"Ret", 1016}};
        QTest::newRow("snapshot of channel x")
            << QJsonObject{{"MainType", 19}, {"SubType", "x"}}
            << QJsonObject{{"Msg", 19}, {"Channel", "x"}, {"Ret", 1016}};
        QTest::newRow("alarm types that are a number")
            << QJsonObject{{"MainType", 14}, {"SubType", 3}, {"alarmtype", 3}}
            << QJsonObject{{"Msg", 14}, {"SubMsg", 0}, {"Ret", 1016}};
        QTest::newRow("page without SubType")
            << QJsonObject{{"MainType", 2}}
            << QJsonObject{{"Msg", 2}, {"SubMsg", QJsonValue()}, {"Ret", 1016}};
        QTest::newRow("voice recording without SubType")
            << QJsonObject{{"MainType", 20}}
            << QJsonObject{{"Msg", 20}, {"SubMsg", QJsonValue()}, {"Ret", 1016}};
        QTest::newRow("page of SubType 2^40")
            << QJsonObject{{"MainType", 2}, {"SubType", 1099511627776.0}}
            << QJsonObject{{"Msg", 2}, {"SubMsg", 1099511627776.0}, {"Ret", 1016}};
    }

    void failuresKeepTheirFamilysShape()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QJsonObject, answer);
        QJsonObject got = answerTo(request);
        QVERIFY(got.value("MsgID").isString());
        got.remove("MsgID");
        QCOMPARE(got, answer);
    }
};

QTEST_MAIN(TestEveryRequest)
#include "tst_every_request.moc"
