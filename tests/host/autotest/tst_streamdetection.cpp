/*
 * Tests the stream-detection step, which fills an INI file from a JSON request and runs an
 * external tool on it. runTool is driven directly with small shell scripts. Their endings are a
 * normal exit, an own exit code with or without a written reason, a crash, a hang and a missing
 * file, and each must map to the answer's Ret, Result and ExitCode. detect is driven with whole
 * requests against fresh temporary app folders. The helpers share the one folder m_dir, and each
 * emptyIni call replaces the INI file there, so rows never read each other's output.
 */
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "common/JsonText.h"
#include "host/autotest/probe/StreamDetection.h"
#include "host/autotest/requests/AutoTestRequest.h"

// Stream detection's side of the tool: the INI file it writes and how it reads the tool's end.
// Stand-in tools (shell scripts) play every way a tool can end.
class TestStreamDetection : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Writes a shell script with the given body into m_dir and makes it executable by the owner
    // only. The same name is reused by every row, so each row overwrites the previous script.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Removes any earlier file and leaves a new empty INI file behind, because the tool rows write
    // their reason into it through "$1".
    QString emptyIni()
    {
        const QString path = m_dir.filePath(QStringLiteral("OprEn.ini"));
        QFile::remove(path);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    }

    // One complete detection request, with only RecordTime varying. The bad-key rows start from it
    // and change a single key.
    static Json::Value request(int recordTime)
    {
        Json::Value request;
        JsonText::parseObject(
            QStringLiteral(R"({"MainType":301,"SubType":19,"DeviceIP":"127.0.0.1","Port":36100,
                "UserName":"admin","Password":"dev-Secret","Encrypt":0,"EncryptKey":"k-Secret",
                "RecordTime":%1,"Stream":1,"CodeTypeEn":1,"CodeType":"H.264","FpsEn":1,"Fps":25,
                "ResolutionEn":0,"Width":352,"Height":288,"IFrameIntervalEn":1,
                "IFrameInterval":50,"VideoEn":1})")
                .arg(recordTime)
                .toUtf8(),
            request);
        return request;
    }

    static QVariant iniValue(const QString& path, const QString& key)
    {
        return QSettings(path, QSettings::IniFormat).value(key);
    }

private slots:
    // A null result means the answer must have no Result member, and an exitCode of -1 means it
    // must have no ExitCode member.
    void toolEndings_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("ret");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("exitCode");
        // Exit 0 gives Ret 100 with neither a reason nor an exit code.
        QTest::newRow("success") << QByteArray("echo detected; exit 0") << 100 << QString() << -1;
        // The script's own exit code is added to 404000, so exit 7 gives 404007. The reason comes
        // from ErrorInfo in the [Result] section of the file passed as "$1".
        QTest::newRow("own code with its reason")
            << QByteArray("printf '[Result]\\nErrorInfo=Fps 25, expected 30\\n' > \"$1\"; exit 7")
            << 404007 << "Fps 25, expected 30" << -1;
        // With no reason written, the answer still carries a fixed text rather than no Result.
        QTest::newRow("own code without a reason")
            << QByteArray("exit 5") << 404005 << "Head Or Section Error" << -1;
        // printf's %070d writes 70 zeros, and the answer keeps only the first 63.
        QTest::newRow("reason cut to 63 characters")
            << QByteArray("printf '[Result]\\nErrorInfo=%070d\\n' 0 > \"$1\"; exit 1") << 404001
            << QString(63, QLatin1Char('0')) << -1;
        // The shell kills itself with SIGSEGV, and the signal's number 11 appears as ExitCode
        // beside Ret 401029.
        QTest::newRow("crash") << QByteArray("kill -SEGV $$") << 401029 << QString() << 11;
        // The script would sleep 30 s, far beyond runTool's 1000 ms limit, so it is treated as not
        // ending in time.
        QTest::newRow("still running") << QByteArray("exec sleep 30") << 401028 << QString() << -1;
    }

    void toolEndings()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, ret);
        QFETCH(QString, result);
        QFETCH(int, exitCode);
        Json::Value answer;
        QElapsedTimer timer;
        timer.start();
        StreamDetection::runTool(script(QStringLiteral("tool.sh"), body), emptyIni(), 1000, answer);
        QCOMPARE(answer["Ret"].asInt(), ret);
        QCOMPARE(answer.isMember("Result"), !result.isNull());
        if (!result.isNull())
            QCOMPARE(QString::fromStdString(answer["Result"].asString()), result);
        QCOMPARE(answer.isMember("ExitCode"), exitCode >= 0);
        if (exitCode >= 0)
            QCOMPARE(answer["ExitCode"].asInt(), exitCode);
    }

    void missingTool()
    {
        Json::Value answer;
        StreamDetection::runTool(m_dir.filePath(QStringLiteral("no-such-tool")), emptyIni(), 1000,
                                 answer);
        // A tool that cannot be started gives the same 401028 as one that does not end in time.
        QCOMPARE(answer["Ret"].asInt(), 401028);
    }

    void withoutIniFileNothingRuns()
    {
        QTemporaryDir app;
        Json::Value answer;
        StreamDetection::detect(app.path(), request(10), answer);
        // The folder has no OprEn.ini, so detect answers 401007, and the file must still be absent
        // afterwards.
        QCOMPARE(answer["Ret"].asInt(), 401007);
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("OprEn.ini"))));
    }

    // The values are written even when the record time is refused; secrets never stay.
    void recordTimeOutOfRange_data()
    {
        QTest::addColumn<int>("recordTime");
        QTest::newRow("4") << 4;
        QTest::newRow("61") << 61;
    }

    // 4 and 61 lie just outside the values detect takes, and runsTheToolBesideTheHost shows that 5
    // is taken.
    void recordTimeOutOfRange()
    {
        QFETCH(int, recordTime);
        QTemporaryDir app;
        const QString ini = app.filePath(QStringLiteral("OprEn.ini"));
        QFile(ini).open(QIODevice::WriteOnly);
        Json::Value answer;
        StreamDetection::detect(app.path(), request(recordTime), answer);
        QCOMPARE(answer["Ret"].asInt(), 401015);
        QCOMPARE(iniValue(ini, "DevInfo/RecordTime").toInt(), recordTime);
        QCOMPARE(iniValue(ini, "DevInfo/DevIP").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(iniValue(ini, "Encode/CodeType").toString(), QStringLiteral("H.264"));
        // The request has no audio key, yet the file gets AudioEn set to 0.
        QCOMPARE(iniValue(ini, "Encode/AudioEn").toInt(), 0);
        QCOMPARE(iniValue(ini, "DevInfo/Password").toString(), QString());
        QCOMPARE(iniValue(ini, "DevInfo/EncryptKey").toString(), QString());
        // The INI file must be readable by neither group nor others, even though it held the
        // secrets only for a moment.
        QCOMPARE(QFile::permissions(ini) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }

    void badKeysChangeNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("text missing") << "CodeType" << QByteArray();
        QTest::newRow("text as a number") << "UserName" << QByteArray("5");
        QTest::newRow("number as a text") << "Fps" << QByteArray("\"25\"");
    }

    // The file starts with a known DevIP, so a write of any kind before the refusal would show up
    // as a changed value.
    void badKeysChangeNothing()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QTemporaryDir app;
        const QString ini = app.filePath(QStringLiteral("OprEn.ini"));
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        file.write("[DevInfo]\nDevIP=untouched\n");
        file.close();
        Json::Value bad = request(10);
        Json::Value holder;
        // An empty value removes the key. Otherwise the value is parsed inside {"v":...} so that
        // it keeps its JSON type, for example Fps becomes the text "25".
        if (value.isEmpty())
            bad.removeMember(key.toStdString());
        else if (JsonText::parseObject("{\"v\":" + value + "}", holder))
            bad[key.toStdString()] = holder["v"];
        Json::Value answer;
        // detect refuses with an exception, not with a Ret in the answer.
        QVERIFY_EXCEPTION_THROWN(StreamDetection::detect(app.path(), bad, answer),
                                 std::invalid_argument);
        QCOMPARE(iniValue(ini, "DevInfo/DevIP").toString(), QStringLiteral("untouched"));
    }

    // The tool gets the request's values, the answer its outcome, and the password is gone
    // from the file afterwards.
    void runsTheToolBesideTheHost()
    {
        // Here detect finds the tool itself in the app folder, under a fixed name.
        QTemporaryDir app;
        const QString ini = app.filePath(QStringLiteral("OprEn.ini"));
        QFile(ini).open(QIODevice::WriteOnly);
        const QString seen = app.filePath(QStringLiteral("seen.ini"));
        QFile tool(app.filePath(QStringLiteral("Fluxprobe")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The tool copies its first argument to seen.ini, which shows both which file it received
        // and what that file held while the tool ran.
        tool.write("#!/bin/sh\ncp \"$1\" '" + QFile::encodeName(seen) + "'\nexit 0\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        Json::Value answer;
        StreamDetection::detect(app.path(), request(5), answer);
        QCOMPARE(answer["Ret"].asInt(), 100);
        QCOMPARE(iniValue(seen, "DevInfo/Password").toString(), QStringLiteral("dev-Secret"));
        QCOMPARE(iniValue(seen, "DevInfo/Stream").toInt(), 1);
        QCOMPARE(iniValue(seen, "Encode/IFrameInterval").toInt(), 50);
        QCOMPARE(iniValue(ini, "DevInfo/Password").toString(), QString());
        QCOMPARE(iniValue(ini, "DevInfo/UserName").toString(), QStringLiteral("admin"));
    }
};

QTEST_GUILESS_MAIN(TestStreamDetection)
#include "tst_streamdetection.moc"
