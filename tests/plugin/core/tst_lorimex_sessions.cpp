#include <QtTest>

#include "host/core/SessionCipher.h"
#include "tests/support/PageClient.h"
#include "tests/support/PageMessages.h"
#include "tests/support/SentamoRunner.h"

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
    // however deep and also in JSON carried as a string, a URL's password or token and an HTTP
    // credential reach no log file of Sentamo or of the plug-in and not Sentamo's standard
    // error.
    void secretsReachNoLog()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.start());
        const QString program = sentamo.bin().filePath(QStringLiteral("x64/Lorimex_x64"));
        PageClient page;
        QVERIFY(page.open(54466));
        const QByteArray carried = R"({"Device":{"UserPassword":"s3cret-up"}})";
        const QList<QJsonObject> requests = {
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
        for (const QJsonObject& request : requests) {
            page.send(QJsonDocument(request).toJson(QJsonDocument::Compact));
            QCOMPARE(jsonObject(page.next()).value("MsgID"), request.value("MsgID"));
        }
        // Sentamo's own warnings go the same way: this one names the refused page's origin.
        PageClient intruder(QStringLiteral("http://intruder:s3cret-origin@evil.example"));
        QVERIFY(!intruder.open(54466));
        page.close();
        QVERIFY(waitUntil([&] { return processesOf(program).isEmpty(); }));

        QString logs;
        for (const QString& folder : {QStringLiteral("Log"), QStringLiteral("x64/Log")}) {
            QDirIterator files(sentamo.bin().filePath(folder), QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                logs += QString::fromLocal8Bit(file.readAll());
            }
        }
        const QString errors = QString::fromLocal8Bit(sentamo.process().allStandardError());
        for (const char* logged : {"\"MsgID\":\"m35\"", "\"MsgID\":\"m301\"", "\"MsgID\":\"m201\"",
                                   "10.0.0.9", "UserPassword", "http://admin:***@cam/live",
                                   "\"Auth\":\"***\"", "ftp://***@10.0.0.8/"})
            QVERIFY2(logs.contains(QLatin1String(logged)), logged);
        QVERIFY(errors.contains(QLatin1String("\"MsgID\":\"m301\"")));
        QVERIFY(errors.contains(QLatin1String("http://admin:***@cam/live")));
        QVERIFY(errors.contains(QLatin1String("http://intruder:***@evil.example")));
        for (const char* secret : {"s3cret-ud", "s3cret-as", "s3cret-pw", "s3cret-up", "s3cret-ek",
                                   "s3cret-url", "s3cret-auth", "s3cret-token", "s3cret-origin"}) {
            QVERIFY2(!logs.contains(QLatin1String(secret)), secret);
            QVERIFY2(!errors.contains(QLatin1String(secret)), secret);
        }
    }
};

QTEST_GUILESS_MAIN(TestLorimexSessions)
#include "tst_lorimex_sessions.moc"
