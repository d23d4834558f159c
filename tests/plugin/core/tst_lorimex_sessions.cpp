#include <QtTest>

#include "host/core/SessionCipher.h"
#include "tests/support/PageClient.h"
#include "tests/support/PageMessages.h"
#include "tests/support/SentamoRunner.h"

namespace {

// Process ids of the Lorimex programs started from `program`.
QList<qint64> pluginProcesses(const QString& program)
{
    QList<qint64> pids;
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target)
            pids << pid;
    }
    return pids;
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
        QCOMPARE(pluginProcesses(program).size(), 1);
        // A text that is no request is answered too.
        page.send("not json");
        QCOMPARE(jsonObject(page.next()),
                 jsonObject(R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})"));

        // Closing the page closes the link, and the plug-in ends by itself.
        page.close();
        QVERIFY(waitUntil([&] { return pluginProcesses(program).isEmpty(); }, 10000));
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
        QCOMPARE(pluginProcesses(program).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestLorimexSessions)
#include "tst_lorimex_sessions.moc"
