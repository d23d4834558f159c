#include <QtTest>

#include "host/core/SessionCipher.h"
#include "tests/support/PageClient.h"
#include "tests/support/PageMessages.h"
#include "tests/support/SentamoRunner.h"

namespace {

// Every file below `folder`, one after another.
QString filesText(const QString& folder)
{
    QString text;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

} // namespace

// Sentamo as ./run.sh starts it, with the real Lorimex behind each browser session.
class TestLorimexSessions : public QObject
{
    Q_OBJECT

private slots:
    void browserSessionGetsTheRealPlugin()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.start());
        const QString program = sentamo.bin().filePath(QStringLiteral("x64/Lorimex_x64"));
        PageClient page;
        QVERIFY(page.open(54466));

        page.send(R"({"MainType":35,"SubType":1,"MsgID":7})");
        QCOMPARE(jsonObject(page.next()),
                 jsonObject(R"({"Msg":35,"SubMsg":1,"MsgID":7,"Ret":1020})"));
        QCOMPARE(processesOf(program).size(), 1);
        // A text that is no request is answered too.
        page.send("not json");
        QCOMPARE(jsonObject(page.next()),
                 jsonObject(R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})"));

        // Closing the page closes the link, and the plug-in ends by itself.
        page.close();
        QVERIFY(waitUntil([&] { return processesOf(program).isEmpty(); }, 10000));
        QCOMPARE(sentamo.process().process().state(), QProcess::Running);
    }

    void keyAnswerEncryptsTheSession()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(54466));

        page.send(R"({"MainType":32,"SubType":0,"MsgID":8})");
        const QJsonObject keyAnswer = jsonObject(page.next());
        QCOMPARE(keyAnswer.value("Ret"), QJsonValue(100));
        const QByteArray key = keyAnswer.value("key").toObject().value("key").toString().toLatin1();
        QCOMPARE(key.size(), 16);

        // From now on both ways are cipher text.
        const unsigned char iv[16] = {};
        QByteArray cipher;
        QCOMPARE(
            aesEncrypt(R"({"MainType":40,"SubType":2,"MsgID":9})", cipher, iv, key.constData()),
            kCipherOk);
        page.send(cipher);
        const QString reply = page.next();
        QVERIFY(!reply.isNull());
        QByteArray plain;
        QCOMPARE(aesDecrypt(reply.toLatin1(), plain, iv, key.constData()), kCipherOk);
        QCOMPARE(QJsonDocument::fromJson(plain).object(),
                 jsonObject(R"({"Msg":40,"SubMsg":2,"MsgID":9,"Ret":1020})"));
    }

    void eachSessionHasItsOwnPlugin()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.start());
        const QString program = sentamo.bin().filePath(QStringLiteral("x64/Lorimex_x64"));
        PageClient first, second;
        QVERIFY(first.open(54466));
        QVERIFY(second.open(54466));
        first.send(R"({"MainType":35,"SubType":0,"MsgID":"first"})");
        second.send(R"({"MainType":35,"SubType":0,"MsgID":"second"})");
        QCOMPARE(jsonObject(first.next()).value("MsgID"), QJsonValue("first"));
        QCOMPARE(jsonObject(second.next()).value("MsgID"), QJsonValue("second"));
        QCOMPARE(processesOf(program).size(), 2);
    }

    // One rule for every log of both programs: what the page sends under a secret's name,
    // however deep and also in JSON carried as a string, a URL's password or token, an HTTP
    // credential or cookie and a user's password before a host, in any form, reach no log file
    // of Sentamo or of the plug-in and not Sentamo's standard error.
    void secretsReachNoLog()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.start());
        const QString program = sentamo.bin().filePath(QStringLiteral("x64/Lorimex_x64"));
        PageClient page;
        QVERIFY(page.open(54466));
        const QByteArray carried = R"({"Device":{"UserPassword":"s3cret-up"}})";
        // Credentials written as free text, which every request below carries as well.
        const QJsonObject freeText = {
            {"Note", "Authorization: Basic s3cret-basic"},
            {"Headers", "Authorization: Bearer s3cret-bearer"},
            {"R", "password: s3cret-colon"},
            {"Cookie", "session=s3cret-cookie"},
            {"Sent", "Cookie: theme=dark; session=s3cret-header"},
            {"Addr", "admin:s3cret-bare@10.0.0.5"},
            {"Peer", "//admin:s3cret-slashes@host/"},
            {"Cam", "http://admin:s3cret-sl/ash@cam2/"},
            {"Cam3", "http://admin:s3cret-sp ace@cam3/"},
        };
        QList<QJsonObject> requests = {
            {{"MainType", 35},
             {"SubType", 0},
             {"MsgID", "m35"},
             {"UserData", "s3cret-ud"},
             {"AppSecret", "s3cret-as"},
             {"Url", "http://admin:s3cret-url@cam/live"},
             {"Auth", "Basic s3cret-auth"}},
            {{"MainType", 301},
             {"SubType", 24},
             {"MsgID", "m301"},
             {"Dev", QJsonObject{{"IP", "10.0.0.9"}, {"Password", "s3cret-pw"}}},
             {"JsonConfigStr", QString::fromLatin1(carried)},
             {"URL", "http://admin:s3cret-url@cam/live"},
             {"Auth", "Basic s3cret-auth"}},
            {{"MainType", 201},
             {"SubType", 99},
             {"MsgID", "m201"},
             {"Cfg", QJsonObject{{"EncryptKey", "s3cret-ek"}}},
             {"Url", "ftp://s3cret-token@10.0.0.8/"}},
        };
        for (QJsonObject& request : requests) {
            for (auto form = freeText.begin(); form != freeText.end(); ++form)
                request.insert(form.key(), form.value());
        }
        for (const QJsonObject& request : requests) {
            page.send(QJsonDocument(request).toJson(QJsonDocument::Compact));
            QCOMPARE(jsonObject(page.next()).value("MsgID"), request.value("MsgID"));
        }
        // Sentamo's own warnings go the same way: this one names the refused page's origin.
        PageClient intruder(QStringLiteral("http://intruder:s3cret-origin@evil.example"));
        QVERIFY(!intruder.open(54466));
        page.close();
        QVERIFY(waitUntil([&] { return processesOf(program).isEmpty(); }));

        const QString logs = filesText(sentamo.bin().filePath(QStringLiteral("Log"))) +
                             filesText(sentamo.bin().filePath(QStringLiteral("x64/Log")));
        const QString errors = QString::fromLocal8Bit(sentamo.process().allStandardError());
        for (const char* logged : {"\"MsgID\":\"m35\"", "\"MsgID\":\"m301\"", "\"MsgID\":\"m201\"",
                                   "10.0.0.9", "UserPassword", "http://admin:***@cam/live",
                                   "\"Auth\":\"***\"", "ftp://***@10.0.0.8/"})
            QVERIFY2(logs.contains(QLatin1String(logged)), logged);
        const QMap<QString, QString> places = {
            {QStringLiteral("plug-in log"),
             filesText(sentamo.bin().filePath(QStringLiteral("x64/Log/Plugin")))},
            {QStringLiteral("automatic-test log"),
             filesText(sentamo.bin().filePath(QStringLiteral("Log/Auto")))},
            {QStringLiteral("standard error"), errors}};
        for (auto place = places.begin(); place != places.end(); ++place) {
            for (const char* logged : {"Authorization: ***", "password: ***", "\"Cookie\":\"***\"",
                                       "Cookie: ***", "admin:***@10.0.0.5", "//admin:***@host/",
                                       "http://admin:***@cam2/", "http://admin:***@cam3/"})
                QVERIFY2(place.value().contains(QLatin1String(logged)),
                         qPrintable(place.key() + QStringLiteral(": ") + QLatin1String(logged)));
        }
        QVERIFY(errors.contains(QLatin1String("\"MsgID\":\"m301\"")));
        QVERIFY(errors.contains(QLatin1String("http://admin:***@cam/live")));
        QVERIFY(errors.contains(QLatin1String("http://intruder:***@evil.example")));
        for (const char* secret :
             {"s3cret-ud", "s3cret-as", "s3cret-pw", "s3cret-up", "s3cret-ek", "s3cret-url",
              "s3cret-auth", "s3cret-token", "s3cret-origin", "s3cret-basic", "s3cret-bearer",
              "s3cret-colon", "s3cret-cookie", "s3cret-header", "s3cret-bare", "s3cret-slashes",
              "s3cret-sl", "s3cret-sp"}) {
            QVERIFY2(!logs.contains(QLatin1String(secret)), secret);
            QVERIFY2(!errors.contains(QLatin1String(secret)), secret);
        }
    }
};

QTEST_GUILESS_MAIN(TestLorimexSessions)
#include "tst_lorimex_sessions.moc"
