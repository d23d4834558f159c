/*
 * Sends automatic-test requests (MainType 301) through AutoTestHarness, which runs
 * CAutoTestHandler in this process. It checks the answer frame, the refusal of bad keys, and what
 * the screenshot, data-file, download and configuration-export operations leave on disk.
 * XVFB_TEST_MAIN gives the run an X display so screenshots have a screen to capture.
 * harness.knowFolders gives the handler a result root, under which each case folder is
 * root/Module/Cases. How secrets are shown is checked by reading back the log files under
 * Log/Auto.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include "AutoTestHarness.h"
#include "FolderRequests.h"
#include "host/autotest/requests/CAutoTestHandler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/x11/XvfbServer.h"

// The automatic-test request frame and the operations that write into a case folder, run in
// this process as the browser web-socket server runs them, on an X display of their own.
class TestAutoTestRequests : public QObject
{
    Q_OBJECT

private:
    static QStringList keysOf(const QJsonObject& answer)
    {
        // Sorting makes the comparison independent of the order in which the answer lists its
        // keys.
        QStringList keys = answer.keys();
        keys.sort();
        return keys;
    }

    static QString caseFolder(AutoTestHarness& harness)
    {
        // Video/Live matches the Module and Cases that most requests here send.
        return harness.root() + QStringLiteral("/Video/Live");
    }

private slots:
    void answerCopiesTheRequestAndEndsWithALineFeed()
    {
        AutoTestHarness harness;
        const QByteArray raw =
            harness.askRaw(R"({"MainType":301,"SubType":24,"MsgID":"m-1","testId":5})");
        // The raw answer is one JSON object on one line, ended by a single line feed.
        QVERIFY(raw.endsWith("}\n"));
        QCOMPARE(raw.count('\n'), 1);
        const QJsonObject answer = QJsonDocument::fromJson(raw).object();
        // The answer renames MainType to Msg and SubType to SubMsg, and copies MsgID and testId
        // back. SubType 24 has no operation, so Ret is 100.
        QCOMPARE(answer.value("Msg").toInt(), 301);
        QCOMPARE(answer.value("SubMsg").toInt(), 24);
        QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("m-1"));
        QCOMPARE(answer.value("testId").toInt(), 5);
        QCOMPARE(answer.value("Ret").toInt(), 100);
    }

    void missingKeysAreAnsweredAsNull()
    {
        AutoTestHarness harness;
        const QJsonObject answer = harness.ask(R"({"MainType":301,"SubType":17})");
        QVERIFY(answer.value("MsgID").isNull());
        QVERIFY(answer.value("testId").isNull());
        // Keys missing from the request still appear in the answer, with null as their value.
        QCOMPARE(keysOf(answer), (QStringList{"Msg", "MsgID", "Ret", "SubMsg", "testId"}));
    }

    void textThatIsNotAnObjectGetsNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not json") << QByteArray("{\"MainType\":301,");
        QTest::newRow("array") << QByteArray("[301]");
    }

    void textThatIsNotAnObjectGetsNoAnswer()
    {
        QFETCH(QByteArray, text);
        AutoTestHarness harness;
        harness.send(text);
        // Text that is not a JSON object gets no answer at all, not even an error.
        QCOMPARE(harness.pendingAnswers(), 0);
    }

    void subTypesWithoutOperationDoNothing_data()
    {
        QTest::addColumn<int>("subType");
        // These are the SubTypes outside the set in everyNumberedOperationHasAFunction: 3, 4, 5,
        // 7, 8, 17, 18 and 24 from within 0..24, plus -1 and 1000 outside it.
        for (int subType : {-1, 3, 4, 5, 7, 8, 17, 18, 24, 1000})
            QTest::newRow(qPrintable(QString::number(subType))) << subType;
    }

    void subTypesWithoutOperationDoNothing()
    {
        QFETCH(int, subType);
        QVERIFY(!CAutoTestHandler::operationFor(subType));
        AutoTestHarness harness;
        harness.knowFolders();
        const QJsonObject answer = harness.ask(
            QStringLiteral(R"({"MainType":301,"SubType":%1,"Module":"Video","Cases":"Live"})")
                .arg(subType)
                .toUtf8());
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // Such a request gets only the five frame keys, and no case folder is made for it.
        QCOMPARE(answer.size(), 5);
        QVERIFY(!QFileInfo::exists(caseFolder(harness)));
    }

    void everyNumberedOperationHasAFunction()
    {
        for (int subType : {0, 1, 2, 6, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21, 22, 23})
            QVERIFY2(CAutoTestHandler::operationFor(subType), qPrintable(QString::number(subType)));
    }

    // Keys of the wrong type or case names that would leave the result root run nothing.
    void badCommonKeysAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("Module number") << QByteArray(R"({"MainType":301,"Module":5,"Cases":"a"})");
        QTest::newRow("Cases object") << QByteArray(R"({"MainType":301,"Module":"a","Cases":{}})");
        QTest::newRow("testId text")
            << QByteArray(R"({"MainType":301,"Module":"a","Cases":"b","testId":"1003"})");
        QTest::newRow("SubType text") << QByteArray(R"({"MainType":301,"SubType":"0"})");
        // "..", separators of either kind and line feeds in Module or Cases are refused before
        // anything is made under the root.
        QTest::newRow("Module ..") << QByteArray(R"({"MainType":301,"Module":"..","Cases":"b"})");
        QTest::newRow("Cases with slash")
            << QByteArray(R"({"MainType":301,"Module":"a","Cases":"../../escape"})");
        QTest::newRow("Cases with backslash")
            << QByteArray(R"({"MainType":301,"Module":"a","Cases":"..\\escape"})");
        QTest::newRow("Module with line feed")
            << QByteArray(R"({"MainType":301,"Module":"a\nb","Cases":"c"})");
    }

    void badCommonKeysAreRefused()
    {
        QFETCH(QByteArray, request);
        AutoTestHarness harness;
        harness.knowFolders();
        QCOMPARE(harness.ask(request).value("Ret").toInt(), 401015);
        // The root stays empty and nothing named "escape" appears beside it, so no folder was made
        // on the way to the refusal.
        QCOMPARE(QDir(harness.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
        QVERIFY(!QFileInfo::exists(harness.path("escape")));
    }

    void screenshotChecksInOrder_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("knowFolders");
        QTest::addColumn<int>("ret");
        // A request without SubType is treated as a screenshot, and with no root known it gets
        // 401013.
        QTest::newRow("no SubType is a screenshot; no root")
            << QByteArray(R"({"MainType":301,"Module":"Video","Cases":"Live"})") << false << 401013;
        // A missing Cases (401014) is checked before the missing root, and an empty Module gets
        // the same code.
        QTest::newRow("Cases missing wins over no root")
            << QByteArray(R"({"MainType":301,"SubType":0,"Module":"Video"})") << false << 401014;
        QTest::newRow("Module empty")
            << QByteArray(R"({"MainType":301,"SubType":0,"Module":"","Cases":"Live"})") << true
            << 401014;
    }

    void screenshotChecksInOrder()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, knowFolders);
        QFETCH(int, ret);
        AutoTestHarness harness;
        if (knowFolders)
            harness.knowFolders();
        QCOMPARE(harness.ask(request).value("Ret").toInt(), ret);
    }

    void screenshotOfAMissingRootIs401001()
    {
        AutoTestHarness harness;
        // The root is known but does not exist, which is answered with 401001, not with the
        // no-root 401013.
        harness.pluginAnswer(
            R"({"Msg":302,"SubMsg":3,"Ret":100,"ResultFilePath":"/nonexistent/autotest-root"})");
        QCOMPARE(harness.ask(R"({"MainType":301,"SubType":0,"Module":"V","Cases":"L"})")
                     .value("Ret")
                     .toInt(),
                 401001);
    }

    void screenshotIsSavedInTheCaseFolder()
    {
        AutoTestHarness harness;
        harness.knowFolders();
        const QJsonObject answer =
            harness.ask(R"({"MainType":301,"SubType":0,"Module":"Video","Cases":"Live"})");
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("ResultFilePath").toString(), caseFolder(harness));
        // Exactly one screenshot, named ScreenShot_hh_mm_ss.png, lies in the case folder.
        const QStringList shots = QDir(caseFolder(harness)).entryList({"ScreenShot_*.png"});
        QCOMPARE(shots.size(), 1);
        QVERIFY(QRegularExpression("^ScreenShot_\\d\\d_\\d\\d_\\d\\d\\.png$")
                    .match(shots.first())
                    .hasMatch());
        const QImage shot(caseFolder(harness) + "/" + shots.first());
        // The image covers the whole primary screen of the X display.
        QCOMPARE(shot.size(), QGuiApplication::primaryScreen()->size());
    }

    void testIdAddsThePluginFolder()
    {
        AutoTestHarness harness;
        harness.knowFolders();
        const QString capture = harness.path("cap");
        QDir().mkpath(capture);
        // Plugin message 302/18 sets the root and CapPath. testId 1003 then appends "?" and that
        // folder to ResultFilePath.
        harness.pluginAnswer(QStringLiteral(R"({"Msg":302,"SubMsg":18,"Ret":100,)"
                                            R"("ResultFilePath":"%1","CapPath":"%2"})")
                                 .arg(harness.root(), capture)
                                 .toUtf8());
        const QJsonObject known = harness.ask(
            R"({"MainType":301,"SubType":0,"Module":"Video","Cases":"Live","testId":1003})");
        QCOMPARE(known.value("Ret").toInt(), 100);
        QCOMPARE(known.value("ResultFilePath").toString(), caseFolder(harness) + "?" + capture);

        // The record folder is not known: 401012, and the screenshot is still taken.
        const QJsonObject unknown = harness.ask(
            R"({"MainType":301,"SubType":0,"Module":"Video","Cases":"Live","testId":1002})");
        QCOMPARE(unknown.value("Ret").toInt(), 401012);
        QCOMPARE(unknown.value("ResultFilePath").toString(), caseFolder(harness));
        QVERIFY(!QDir(caseFolder(harness)).entryList({"ScreenShot_*.png"}).isEmpty());
    }

    void aMissingPluginFolderIsMadeButNotNamed()
    {
        AutoTestHarness harness;
        harness.knowFolders();
        const QString download = harness.path("down/deeper");
        // testId 3003 uses DownPath. The missing "down/deeper" is created, but ResultFilePath
        // names only the case folder.
        harness.pluginAnswer(QStringLiteral(R"({"Msg":302,"SubMsg":18,"Ret":100,)"
                                            R"("ResultFilePath":"%1","DownPath":"%2"})")
                                 .arg(harness.root(), download)
                                 .toUtf8());
        const QJsonObject answer = harness.ask(
            R"({"MainType":301,"SubType":0,"Module":"Video","Cases":"Live","testId":3003})");
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("ResultFilePath").toString(), caseFolder(harness));
        QVERIFY(QFileInfo(download).isDir());
    }

    void binaryDataIsWrittenAsItArrived_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("ret");
        QTest::addColumn<QByteArray>("content"); // of Video/Live/out.bin when written
        // "Grüße" is 7 bytes in UTF-8 (G, r, ü as two bytes, ß as two, e), so Length 7 cuts the
        // text right before the NUL.
        QTest::newRow("utf-8 bytes, cut to Length")
            << QByteArray(R"("BinaryData":"Grüße\u0000x","FileName":"out.bin","Length":7)") << 100
            << QByteArray("Gr\xc3\xbc\xc3\x9f"
                          "e");
        QTest::newRow("Length 0 makes an empty file")
            << QByteArray(R"("BinaryData":"abc","FileName":"out.bin","Length":0)") << 100
            << QByteArray();
        // Length must lie between 0 and the byte count of BinaryData. With 3 bytes, 4 and -1 are
        // refused, and so is a missing Length.
        QTest::newRow("Length beyond the data")
            << QByteArray(R"("BinaryData":"abc","FileName":"out.bin","Length":4)") << 401015
            << QByteArray();
        QTest::newRow("negative Length")
            << QByteArray(R"("BinaryData":"abc","FileName":"out.bin","Length":-1)") << 401015
            << QByteArray();
        QTest::newRow("no Length")
            << QByteArray(R"("BinaryData":"abc","FileName":"out.bin")") << 401015 << QByteArray();
        QTest::newRow("empty FileName")
            << QByteArray(R"("BinaryData":"abc","FileName":"","Length":1)") << 401015
            << QByteArray();
        QTest::newRow("FileName leaving the case folder")
            << QByteArray(R"("BinaryData":"abc","FileName":"../../out.bin","Length":1)") << 401015
            << QByteArray();
        QTest::newRow("no BinaryData")
            << QByteArray(R"("FileName":"out.bin","Length":0)") << 401015 << QByteArray();
    }

    void binaryDataIsWrittenAsItArrived()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, ret);
        QFETCH(QByteArray, content);
        AutoTestHarness harness;
        harness.knowFolders();
        const QJsonObject answer = harness.ask(
            R"({"MainType":301,"SubType":6,"Module":"Video","Cases":"Live",)" + keys + "}");
        QCOMPARE(answer.value("Ret").toInt(), ret);
        const QString file = caseFolder(harness) + "/out.bin";
        // On any refusal ExportPath is empty, and no file is written either in the case folder or
        // beside the root.
        if (ret != 100) {
            QCOMPARE(answer.value("ExportPath").toString(), QString());
            QVERIFY(!QFileInfo::exists(file));
            QVERIFY(!QFileInfo::exists(harness.path("out.bin")));
            return;
        }
        QCOMPARE(answer.value("ExportPath").toString(), file);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), content);
    }

    void binaryDataWithoutRootIs401001()
    {
        AutoTestHarness harness;
        const QJsonObject answer = harness.ask(
            R"({"MainType":301,"SubType":6,"Module":"V","Cases":"L","BinaryData":"","FileName":"f","Length":0})");
        QCOMPARE(answer.value("Ret").toInt(), 401001);
        QCOMPARE(answer.value("ExportPath").toString(), QString());
    }

    void downloadIntoTheCaseFolder_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("ret");
        // The peer's /text route sends "hello". A 404 gives 110010 and an empty body 110004.
        // Timeout 0, a file: address or no address is refused with 401015.
        QTest::newRow("success") << "/text" << 10000 << 100;
        QTest::newRow("404 is 110010") << "/missing" << 10000 << 110010;
        QTest::newRow("empty body is 110004") << "/empty" << 10000 << 110004;
        QTest::newRow("Timeout 0") << "/text" << 0 << 401015;
        QTest::newRow("file address") << "file:///etc/hostname" << 10000 << 401015;
        QTest::newRow("no address") << "" << 10000 << 401015;
    }

    void downloadIntoTheCaseFolder()
    {
        QFETCH(QString, route);
        QFETCH(int, timeout);
        QFETCH(int, ret);
        PythonPeer peer;
        // PythonPeer runs the http_peer.py fixture, and its port is put into each route's address.
        QVERIFY(peer.start(TestPaths::fixture("http_peer.py"), {}));
        AutoTestHarness harness;
        harness.knowFolders();
        const QString url =
            route.startsWith('/')
                ? QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(route)
                : route;
        const QJsonObject answer =
            harness.ask(QStringLiteral(R"({"MainType":301,"SubType":23,"Module":"Video",)"
                                       R"("Cases":"Live","URL":"%1","Timeout":%2})")
                            .arg(url)
                            .arg(timeout)
                            .toUtf8());
        QCOMPARE(answer.value("Ret").toInt(), ret);
        // A download is saved under a fixed file name in the case folder, and Path names it only
        // on success.
        const QString file = caseFolder(harness) + "/Sentamo.exe";
        QCOMPARE(answer.value("Path").toString(), ret == 100 ? file : QString());
        if (ret == 100) {
            QFile downloaded(file);
            QVERIFY(downloaded.open(QIODevice::ReadOnly));
            QCOMPARE(downloaded.readAll(), QByteArray("hello"));
        }
    }

    // A folder the page or the plug-in names that another account could steer elsewhere:
    // through a link in a folder everybody may write (that account could have made it), or in
    // a folder where others may rename what it holds; or, for requests that write into the
    // folder itself, a sticky folder everybody may write (others could have put their own file
    // under the name first). The request answers its error, and nothing is made or written
    // through it. Folders only the user controls, also in a sticky folder everybody may write or
    // writable by the user's own group, serve as before, and so does such a sticky folder for a
    // request that makes a folder of its own in it.
    void foldersOthersCouldSteer_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("refused");
        // Only these families get the rows where the folder lies in, or is, the sticky shared
        // folder. fillsTheFolder marks those still refused when the named folder is the sticky
        // folder itself.
        const QStringList served{"screenshot", "data file",     "plug-in folder",
                                 "report",     "report export", "configuration export"};
        const QStringList fillsTheFolder{"report", "report export", "configuration export"};
        for (const QString& family : FolderRequests::families()) {
            const QByteArray row = family.toUtf8() + ": ";
            QTest::newRow(row + "a link in a shared folder") << family << "shared/link" << true;
            QTest::newRow(row + "a folder others may rename in") << family << "open" << true;
            if (!served.contains(family))
                continue;
            QTest::newRow(row + "in a sticky shared folder") << family << "shared/own" << false;
            QTest::newRow(row + "the sticky shared folder itself")
                << family << "shared" << fillsTheFolder.contains(family);
            QTest::newRow(row + "writable by the user's own group") << family << "group" << false;
        }
    }

    void foldersOthersCouldSteer()
    {
        QFETCH(QString, family);
        QFETCH(QString, folder);
        QFETCH(bool, refused);
        AutoTestHarness harness;
        const QString target = harness.path("target");
        QVERIFY(writeFile(target + "/secret.txt", "secret"));
        const QString shared = harness.path("shared");
        const QString open = harness.path("open");
        const QString group = harness.path("group");
        QVERIFY(QDir().mkpath(shared + "/own") && QDir().mkpath(open) && QDir().mkpath(group));
        // shared is world-writable and sticky, open is world-writable without the sticky bit, and
        // group may be written only by the owner and the owner's group.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(group).constData(), 0775) == 0);
        // The link inside the world-writable folder points at target, where secret.txt must stay
        // the only file, unchanged.
        QVERIFY(QFile::link(target, shared + "/link"));

        const QString named = harness.path(folder);
        const QJsonObject answer = FolderRequests::ask(harness, family, named);
        if (!refused) {
            QCOMPARE(answer.value("Ret").toInt(), 100);
            // A request that is served answers 100 and leaves something in the named folder.
            QVERIFY(!QDir(named).isEmpty());
            return;
        }
        QCOMPARE(answer.value("Ret").toInt(), FolderRequests::refusedRet(family));
        QVERIFY(!FolderRequests::names(answer, named));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"secret.txt"});
        QCOMPARE(readFile(target + "/secret.txt"), QByteArray("secret"));
        QVERIFY(QDir(open).isEmpty());
        // The shared folder still holds only the link and "own", so nothing was created in it
        // either.
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 (QStringList{"link", "own"}));
    }

    // Whatever the depth, and inside configuration JSON carried as a string.
    void secretsStayOutOfTheLog_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("shown");
        // Each row pairs a request carrying the secret with the masked form the log must show in
        // its place.
        QTest::newRow("top-level password")
            << QByteArray(R"({"MainType":301,"SubType":11,"UserName":"u","Password":"hunter2"})")
            << R"("Password":"***")";
        QTest::newRow("nested object")
            << QByteArray(
                   R"({"MainType":301,"SubType":24,"Dev":{"IP":"10.0.0.9","EncryptKey":"hunter2"}})")
            << R"({"EncryptKey":"***","IP":"10.0.0.9"})";
        QTest::newRow("user password")
            << QByteArray(R"({"MainType":301,"SubType":24,"UserPassword":"hunter2"})")
            << R"("UserPassword":"***")";
        // The secret sits inside a JSON text held in JsonConfigStr, so the log shows the escaped
        // form with the password masked.
        QTest::newRow("inside JsonConfigStr")
            << QByteArray("{\"MainType\":301,\"SubType\":24,"
                          "\"JsonConfigStr\":\"{\\\"Wifi\\\":{\\\"Pwd\\\":\\\"hunter2\\\"}}\"}")
            << "{\\\"Wifi\\\":{\\\"Pwd\\\":\\\"***\\\"}}";
    }

    // A file chosen for a configuration package must be a regular file: a pipe there is
    // refused at once (it would hold the export until someone wrote to it), and so is a folder.
    void exportTakesOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("pipe");
        QTest::newRow("playback pipe") << "LocalPlayBackVideoPath" << true;
        QTest::newRow("upgrade pipe") << "LocalUpgradeFilePath" << true;
        QTest::newRow("upgrade folder") << "LocalUpgradeFilePath" << false;
    }

    void exportTakesOnlyRegularFiles()
    {
        QFETCH(QString, key);
        QFETCH(bool, pipe);
        AutoTestHarness harness;
        const QString chosen = harness.path(pipe ? "clip.h264" : "folder.bin");
        // A pipe is made with mkfifo, or a folder stands in place of the chosen file.
        if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(chosen));
        QJsonObject request{{"MainType", 301},
                            {"SubType", 22},
                            {"ExportDirectory", harness.path("exports")},
                            {"JsonConfigStr", "{}"},
                            {"LocalPlayBackVideoPath", ""},
                            {"LocalUpgradeFilePath", ""}};
        request.insert(key, chosen);
        QVERIFY(QDir().mkpath(harness.path("exports")));
        const QJsonObject answer = harness.ask(QJsonDocument(request).toJson());
        // Refused with 401034 and no ExportPath, and the export folder gets no file.
        QCOMPARE(answer.value("Ret").toInt(), 401034);
        QCOMPARE(answer.value("ExportPath").toString(), QString());
        QCOMPARE(QDir(harness.path("exports")).entryList(QDir::Files), QStringList());
    }

    void secretsStayOutOfTheLog()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, shown);
        AutoTestHarness harness;
        harness.ask(request);
        const QString folder = harness.path("Log/Auto");
        QString log;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            log += QString::fromUtf8(file.readAll());
        }
        // The log's header carries the harness's session id 7, and the request is written after
        // "ReqMsg:".
        QVERIFY(log.contains("AutoTestMsg nSessionID:7 Msg:"));
        QVERIFY(log.contains("ReqMsg:"));
        QVERIFY2(log.contains(shown), qPrintable(log));
        // The secret must appear nowhere in the logs, neither in the masked request nor elsewhere.
        QVERIFY(!log.contains("hunter2"));
    }
};

XVFB_TEST_MAIN(TestAutoTestRequests)

#include "tst_autotest_requests.moc"
