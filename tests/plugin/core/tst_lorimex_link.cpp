#include <memory>
#include <vector>

#include <QtTest>

#include "tests/plugin/base/PluginTestLog.h"
#include "tests/plugin/harness/FakeSentamoLink.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageMessages.h"
#include "tests/support/ScratchBin.h"

namespace {

QString pluginLog(const ScratchBin& bin)
{
    return readLogLines(bin.filePath(QStringLiteral("x64/Log/Plugin"))).join(QLatin1Char('\n'));
}

const QByteArray kProbe = R"({"MainType":35,"SubType":0,"MsgID":"probe"})";

} // namespace

class TestLorimexLink : public QObject
{
    Q_OBJECT

private slots:
    void answersUnknownTypeAndEndsWithTheLink()
    {
        ScratchBin bin;
        QVERIFY(bin.isValid());
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(1));

        link.send(R"({"MainType":35,"SubType":1,"MsgID":7})");
        QCOMPARE(jsonObject(link.nextMessage()),
                 jsonObject(R"({"Msg":35,"SubMsg":1,"MsgID":7,"Ret":1020})"));

        link.closeLink();
        QVERIFY(link.plugin().waitForExit());
        QCOMPARE(link.plugin().process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(link.plugin().process().exitCode(), 0);
        const QString log = pluginLog(bin);
        QVERIFY(log.contains(QStringLiteral("[main]")));
        QVERIFY(log.contains(QStringLiteral("start plugin")));
        QVERIFY(log.contains(QStringLiteral("logout nSessionID=1")));
    }

    void frameAndCloseRightAfterConnecting()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPluginWith({"8", link.serverName(), link.workFolder()}));
        QVERIFY(link.waitForConnection());
        // Both arrive while the plug-in is still starting up; neither may be lost.
        link.send(R"({"MainType":0})");
        link.closeLink();
        QVERIFY(link.plugin().waitForExit());
        QCOMPARE(link.plugin().process().exitCode(), 0);
        const QString log = pluginLog(bin);
        QVERIFY(log.contains(QStringLiteral("RecvWeb msg={\"MainType\":0}")));
        QVERIFY(log.contains(QStringLiteral("logout nSessionID=8")));
    }

    void framesSplitAndMerged()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(2));

        const QByteArray first = R"({"MainType":40,"SubType":1,"MsgID":1})";
        const QByteArray second =
            QString::fromUtf8(R"({"MainType":41,"SubType":1,"MsgID":"é漢"})").toUtf8();
        link.sendRaw(encodePipeFrame(first) + encodePipeFrame(second));
        QCOMPARE(jsonObject(link.nextMessage()).value("Msg"), QJsonValue(40));
        const QByteArray answer = link.nextMessage();
        QCOMPARE(jsonObject(answer).value("MsgID"), QJsonValue(QString::fromUtf8("é漢")));

        // Header, rest of header and part of the payload, rest of the payload.
        const QByteArray frame = encodePipeFrame(R"({"MainType":42,"SubType":1,"MsgID":3})");
        link.sendRaw(frame.left(5));
        link.sendRaw(frame.mid(5, 10));
        link.sendRaw(frame.mid(15));
        QCOMPARE(jsonObject(link.nextMessage()).value("Msg"), QJsonValue(42));
    }

    // Answers longer than the socket takes at once wait for the host, whole and in order; a
    // host that then closes the link without reading them still ends the plug-in cleanly.
    void answersThatWaitForTheHost_data()
    {
        QTest::addColumn<bool>("hostReads");
        QTest::newRow("host reads them") << true;
        QTest::newRow("host leaves") << false;
    }

    void answersThatWaitForTheHost()
    {
        QFETCH(bool, hostReads);
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(10));
        const QString filler(300 * 1024, QLatin1Char('y'));
        constexpr int kRequests = 12;
        for (int n = 0; n < kRequests; ++n)
            link.send(QStringLiteral(R"({"MainType":35,"SubType":1,"MsgID":"%1%2"})")
                          .arg(n)
                          .arg(filler)
                          .toUtf8());
        if (hostReads) {
            // Longer than a request may be: each gets the failure answer with its "MsgID".
            for (int n = 0; n < kRequests; ++n) {
                const QJsonObject answer = jsonObject(link.nextMessage());
                QCOMPARE(answer.value("Ret"), QJsonValue(1016));
                QVERIFY(answer.value("MsgID").toString() == QString::number(n) + filler);
            }
            link.send(kProbe);
            QCOMPARE(jsonObject(link.nextMessage()).value("MsgID"), QJsonValue("probe"));
        }
        link.closeLink();
        QVERIFY(link.plugin().waitForExit());
        QCOMPARE(link.plugin().process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(link.plugin().process().exitCode(), 0);
        QVERIFY(pluginLog(bin).contains(QStringLiteral("logout nSessionID=10")));
    }

    void requestsWithoutAnswer()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(3));
        link.send(R"({"MainType":0,"SubType":1,"MsgID":1})");
        link.send("this is not json");
        link.send(QByteArray(3000, '[') + QByteArray(3000, ']'));
        link.send(R"({"MainType":9})");
        // A request it cannot read is answered all the same.
        link.send(R"({"MainType":"8","MsgID":2})");
        link.send(kProbe);
        // So is a text that is no request at all.
        for (int n = 0; n < 2; ++n)
            QCOMPARE(jsonObject(link.nextMessage()),
                     jsonObject(R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})"));
        QCOMPARE(jsonObject(link.nextMessage()),
                 jsonObject(R"({"Msg":"8","SubMsg":null,"MsgID":2,"Ret":1016})"));
        QCOMPARE(jsonObject(link.nextMessage()).value("MsgID"), QJsonValue("probe"));
    }

    void sessionKey()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(4));
        link.send(R"({"MainType":32,"SubType":0,"MsgID":11})");
        const QJsonObject answer = jsonObject(link.nextMessage());
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("MsgID"), QJsonValue(11));
        QCOMPARE(answer.value("key").toObject().value("key").toString().size(), 16);
    }

    void brokenHeaderEndsThePlugin()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(5));
        link.sendRaw("zzzzzzzz" + encodePipeFrame(kProbe));
        QVERIFY(link.plugin().waitForExit());
        QCOMPARE(link.plugin().process().exitCode(), 0);
        QVERIFY(pluginLog(bin).contains(QStringLiteral("broken frame from the host")));
    }

    void fatalCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::newRow("no arguments") << QStringList() << "plugin argc incorrect";
        QTest::newRow("two arguments")
            << QStringList{"1", "PluginServer"} << "plugin argc incorrect";
        QTest::newRow("session id 12x")
            << QStringList{"12x", "PluginServer", "."} << "sessionID incorrect";
        QTest::newRow("empty server name") << QStringList{"1", "", "."} << "serverName incorrect";
    }

    void fatalCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPluginWith(arguments));
        QVERIFY(link.plugin().waitForExit());
        QVERIFY(link.plugin().process().exitCode() != 0);
        QVERIFY(QString::fromLocal8Bit(link.plugin().allStandardError()).contains(text));
        // Before any log exists.
        QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("x64/Log"))));
    }

    void noServerToConnectTo()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPluginWith({"-3", "NoSuchServer_lorimex_test", link.workFolder()}));
        QVERIFY(link.plugin().waitForExit());
        QCOMPARE(link.plugin().process().exitCode(), 0);
        QVERIFY(pluginLog(bin).contains(
            QStringLiteral("can't connect to plugin server,serverName:NoSuchServer_lorimex_test")));
    }

    void commandLineLoggedWithoutSecrets()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        const QString sdkInfo = QStringLiteral(
            R"({"MainType":35,"OemID":"O60","Uuid":"u1","AppKey":"k3y0","AppSecret":"s3cr3t"})");
        QVERIFY(link.startPlugin(6, QStringLiteral("0x2a"), sdkInfo));
        // Read once, then gone.
        QVERIFY(!QFileInfo::exists(bin.filePath(FakeSentamoLink::sdkInfoFileOf(6))));
        link.closeLink();
        QVERIFY(link.plugin().waitForExit());
        const QString log = pluginLog(bin);
        QVERIFY(log.contains(QStringLiteral("argv4=0x2a")));
        QVERIFY(log.contains(QStringLiteral("OemID=1")));
        QVERIFY(log.contains(QStringLiteral("SetSDKInfo bUse:0 bAccountInfo:1")));
        QVERIFY(!log.contains(QStringLiteral("s3cr3t")));
        QVERIFY(!log.contains(QStringLiteral("k3y0")));
        QVERIFY(!QString::fromLocal8Bit(link.plugin().allStandardError()).contains("s3cr3t"));
    }

    // The page may hand over the device-library settings itself, and any request may carry
    // secrets deep down: none reaches the log or standard error.
    void pageSecretsReachNoLog()
    {
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(11));
        link.send(R"({"MainType":35,"SubType":0,"MsgID":"sdk","Uuid":"u-11","AppKey":"ak-s3cret",)"
                  R"("AppSecret":"as-s3cret","UserData":"ud-s3cret","type":1,"len":9})");
        QCOMPARE(jsonObject(link.nextMessage()).value("MsgID"), QJsonValue("sdk"));
        const QJsonObject deep{{"MainType", 40},
                               {"SubType", 1},
                               {"MsgID", "deep"},
                               {"Device", QJsonObject{{"UserPassword", "up-s3cret"}}},
                               {"JsonConfigStr", R"({"Wifi":{"Pass":"cfg-s3cret"}})"}};
        link.send(QJsonDocument(deep).toJson(QJsonDocument::Compact));
        QCOMPARE(jsonObject(link.nextMessage()).value("MsgID"), QJsonValue("deep"));
        link.closeLink();
        QVERIFY(link.plugin().waitForExit());

        const QString log = pluginLog(bin);
        const QString errors = QString::fromLocal8Bit(link.plugin().allStandardError());
        QVERIFY(log.contains(
            QStringLiteral(R"("MsgID":"sdk","SubType":0,"UserData":"***","Uuid":"u-11")")));
        QVERIFY(log.contains(QStringLiteral("{\\\"Wifi\\\":{\\\"Pass\\\":\\\"***\\\"}}")));
        for (const char* secret :
             {"ak-s3cret", "as-s3cret", "ud-s3cret", "up-s3cret", "cfg-s3cret"}) {
            QVERIFY2(!log.contains(QLatin1String(secret)), secret);
            QVERIFY2(!errors.contains(QLatin1String(secret)), secret);
        }
    }

    // All sessions' plug-ins log into one folder: however many start after it, a running
    // session's file stays, and its later lines reach it.
    void laterSessionsLeaveARunningSessionsLogWhole()
    {
        ScratchBin bin;
        const QString folder = bin.filePath(QStringLiteral("x64/Log/Plugin"));
        FakeSentamoLink first(bin);
        QVERIFY(first.startPlugin(1));
        const QString firstFile =
            QStringLiteral("log_%1_").arg(first.plugin().process().processId());
        const auto firstLog = [&] {
            const QStringList names = QDir(folder).entryList({firstFile + '*'}, QDir::Files);
            QFile file(folder + '/' + names.value(0));
            return names.size() == 1 && file.open(QIODevice::ReadOnly)
                       ? QString::fromLocal8Bit(file.readAll())
                       : QString();
        };
        first.send(R"({"MainType":35,"SubType":0,"MsgID":"before"})");
        QVERIFY(!first.nextMessage().isEmpty());
        QVERIFY(waitUntil([&] { return firstLog().contains(QStringLiteral("before")); }));

        std::vector<std::unique_ptr<FakeSentamoLink>> later;
        for (int session = 2; session <= 12; ++session) {
            later.push_back(std::make_unique<FakeSentamoLink>(bin));
            QVERIFY(later.back()->startPlugin(session));
        }
        // Each has answered, so each has begun its log and cleared the folder.
        for (const auto& link : later) {
            link->send(kProbe);
            QVERIFY(!link->nextMessage().isEmpty());
        }
        first.send(R"({"MainType":35,"SubType":0,"MsgID":"after"})");
        QVERIFY(!first.nextMessage().isEmpty());
        first.closeLink();
        QVERIFY(first.plugin().waitForExit());

        const QString log = firstLog();
        QVERIFY(log.contains(QStringLiteral("start plugin")));
        QVERIFY(log.contains(QStringLiteral(R"("MsgID":"before")")));
        QVERIFY(log.contains(QStringLiteral(R"("MsgID":"after")")));
        QVERIFY(log.contains(QStringLiteral("logout nSessionID=1")));
    }

    // The window id Sentamo passes is taken without a title search, and only when it names a
    // window: no display here, so no id does.
    void logInWithAWindowIdThatIsNoWindow_data()
    {
        QTest::addColumn<QString>("windowId");
        QTest::newRow("hexadecimal id") << "0x0040012A";
        QTest::newRow("not a number") << "0xZZ";
    }

    void logInWithAWindowIdThatIsNoWindow()
    {
        QFETCH(QString, windowId);
        ScratchBin bin;
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(9, windowId));
        link.send(R"({"MainType":8,"SubType":0,"Device":{"IP":"127.0.0.1","Port":1},"Title":"x"})");
        const QJsonObject answer = jsonObject(link.nextMessage());
        QCOMPARE(answer.value("Ret"), QJsonValue(1003));
        QCOMPARE(answer.value("Id"), QJsonValue(9));
        QCOMPARE(answer.value("adjustBytool"), QJsonValue(0));
        QVERIFY(!answer.contains("MsgID"));
        link.closeLink();
        QVERIFY(link.plugin().waitForExit());
        const QString log = pluginLog(bin);
        QVERIFY(log.contains("WndHandle " + windowId));
        QVERIFY(!log.contains(QStringLiteral("GetBrowserWndID")));
    }

    void loggingSwitchedOff()
    {
        ScratchBin bin;
        QVERIFY(bin.writeFile(QStringLiteral("x64/ClientCfg.ini"), "[Enable]\nPrintLogEn=0\n"));
        FakeSentamoLink link(bin);
        QVERIFY(link.startPlugin(7));
        link.send(kProbe);
        QVERIFY(!link.nextMessage().isEmpty());
        link.closeLink();
        QVERIFY(link.plugin().waitForExit());
        QVERIFY(!QFileInfo::exists(bin.filePath(QStringLiteral("x64/Log"))));
    }
};

QTEST_GUILESS_MAIN(TestLorimexLink)
#include "tst_lorimex_link.moc"
