// Version checks against a stand-in web-file server on loopback: the host tool's version file
// and update log ("MainType" 22), the web package's information text ("MainType" 36), and the
// version texts they compare.
#include <QtTest>

#include "DispatcherProbe.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/VersionCheck.h"
#include "plugin/media/LocalInfo.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

using namespace VersionCheck;

namespace {

// Written as the served update log in UTF-8 in initTestCase and expected back unchanged in the
// tool event's update-log field, so the rows check that the log reaches the page as the same text.
const QString kUpdateLog = QStringLiteral("\u4fee\u590d\u4e86\u5f55\u50cf\u95ee\u9898");

} // namespace

// All slots share one served tree, one web-file peer and one probe, so each test sets its own
// state in the plug-in's version file with setLocalVersion instead of relying on what an earlier
// slot left behind.
class TestVersionCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root; // <root>/bin is Sentamo's folder, <root>/bin/x64 the plug-in's
    QTemporaryDir m_served;
    // Started with --log, so each request it serves shows up as a "GET <path>" line on its
    // standard output, which requested() parses.
    PythonPeer m_server;
    // Reset in cleanupTestCase, so the probe ends while the peer and both temporary folders still
    // exist.
    std::unique_ptr<DispatcherProbe> m_pProbe;
    // Raised by each check so every request carries a new MsgID; check strips MsgID from the
    // replies, so expected objects do not depend on test order.
    int m_nMsgId = 0;

    QString appFolder() const { return m_root.filePath("bin/x64"); }
    // Built from the port the peer reports; the host setting and every expected address derive
    // from it.
    QString server() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }

    // Rewrites the plug-in's version file with a fixed date, which the tool events echo as
    // curDate; an empty version still writes the key, giving curVersion "" in the "nothing here
    // yet" row.
    void setLocalVersion(const QString& version, const QString& extraKey = QString(),
                         const QString& extraValue = QString())
    {
        // QSettings would otherwise merge into the old file, so a versionFileAddr or webFileAddr
        // set by an earlier test would still steer the addresses.
        QFile::remove(appFolder() + "/SentamoVersion.ini");
        QSettings file(appFolder() + "/SentamoVersion.ini", QSettings::IniFormat);
        file.setValue("Tool/version", version);
        file.setValue("Tool/date", "2025-01-10");
        // A key such as "Tool/versionFileAddr" lands in the same [Tool] group; the file is written
        // when the QSettings object is destroyed at the end of the function.
        if (!extraKey.isEmpty())
            file.setValue(extraKey, extraValue);
    }

    // What the server was asked for since forgetRequests.
    QStringList requested()
    {
        QStringList paths;
        for (const QString& line : QString::fromUtf8(m_server.allStandardOutput()).split('\n')) {
            if (line.startsWith("GET "))
                paths << line.mid(4);
        }
        // Skips the paths counted by forgetRequests, so a test sees only what was fetched since it
        // last called that.
        return paths.mid(m_nSeenPaths);
    }
    // Called just before a check, so requested() afterwards lists only that check's fetches.
    void forgetRequests() { m_nSeenPaths += requested().size(); }
    int m_nSeenPaths = 0;

    // Sends a check and returns its answer and its event, in the order they came.
    QList<QJsonObject> check(int mainType, int subType, const QString& keys = QString())
    {
        const int id = ++m_nMsgId;
        // Index of the first message this check can produce, so replies left over from earlier
        // checks are never inspected.
        const int from = m_pProbe->messages().size();
        // For example mainType 22, subType 0, id 3 and keys "\"Language\":\"English\"" give
        // {"MainType":22,"SubType":0,"MsgID":3,"Language":"English"}; empty keys add no comma.
        m_pProbe->request(QStringLiteral(R"({"MainType":%1,"SubType":%2,"MsgID":%3%4})")
                              .arg(mainType)
                              .arg(subType)
                              .arg(id)
                              .arg(keys.isEmpty() ? QString() : "," + keys));
        // Waits for two new messages of which one has MainEvent, because the tool check answers
        // before its event while the web check sends its event first.
        waitUntil([&] {
            const QList<QJsonObject> sent = m_pProbe->messages().mid(from);
            return sent.size() >= 2 && std::any_of(sent.begin(), sent.end(),
                                                   [](auto& m) { return m.contains("MainEvent"); });
        });
        QList<QJsonObject> sent = m_pProbe->messages().mid(from);
        for (QJsonObject& message : sent)
            message.remove("MsgID");
        return sent;
    }

private slots:
    void initTestCase()
    {
        m_pProbe = std::make_unique<DispatcherProbe>(appFolder());
        QVERIFY(writeFile(m_served.filePath("ocx/SentamoVersion.ini"),
                          "[Tool]\nversion=2.2.0.0\ndate=2025-05-01\n"));
        QVERIFY(writeFile(m_served.filePath("ocx/O10SentamoVersion.ini"),
                          "[Tool]\nversion=9.0.0.0\ndate=2025-06-01\n"));
        QVERIFY(writeFile(m_served.filePath("ocx/sentamoupdatelog_zh"), kUpdateLog.toUtf8()));
        QVERIFY(writeFile(m_served.filePath("web/Web/WebInfo.txt"),
                          "Version:V1.0.2.0\nMd5:0123456789abcdef\n"));
        QVERIFY(writeFile(m_served.filePath("big/SentamoVersion.ini"),
                          "[Tool]\nversion=3.0.0.0\n" + QByteArray(kMaxTextBytes, '#')));
        // --stall makes the peer leave any request below /stall/ unanswered, which the timeout
        // tests use.
        QVERIFY(m_server.start(TestPaths::fixture("web_file_peer.py"),
                               {"--root", m_served.path(), "--log", "--stall", "/stall/"}));
        // Sentamo's setting, one folder above the plug-in.
        QSettings host(m_root.filePath("bin/ClientCfg.ini"), QSettings::IniFormat);
        // The tool file's address keeps only scheme, host and port of this setting while the web
        // address keeps its /web/ path too, as addressesByStyle checks.
        host.setValue("HttpServer/WebFileServer", server() + "/web/");
    }

    void cleanupTestCase() { m_pProbe.reset(); }

    // newer is true only when a is strictly newer than b; parts compare as numbers, so the third
    // part 10 beats 9 where text order would not.
    void compareVersion_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("tenth beats ninth") << "1.2.10.0"
                                           << "1.2.9.9" << true;
        QTest::newRow("same") << "1.2.3.4"
                              << "1.2.3.4" << false;
        QTest::newRow("older") << "1.2.3.4"
                               << "1.3.0.0" << false;
        QTest::newRow("first part decides") << "2.0.0.0"
                                            << "1.9.9.9" << true;
        QTest::newRow("empty first") << ""
                                     << "1.0.0.0" << false;
        QTest::newRow("empty second") << "0.0.0.1"
                                      << "" << true;
        QTest::newRow("both empty") << ""
                                    << "" << false;
        QTest::newRow("missing parts count as 0") << "1.2"
                                                  << "1.1.9.9" << true;
        QTest::newRow("missing parts equal zeros") << "1.2"
                                                   << "1.2.0.0" << false;
        // The "x" counts as 0, so the first three parts tie and the fourth part 1 beats 0.
        QTest::newRow("text part counts as 0") << "1.x.0.1"
                                               << "1.0.0.0" << true;
        // Only four parts are read, so the trailing 9 is ignored and the two versions tie, which
        // is not newer.
        QTest::newRow("fifth part not read") << "1.0.0.0.9"
                                             << "1.0.0.0" << false;
    }

    void compareVersion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(VersionCheck::compareVersion(a, b), newer);
    }

    // The keyword matches in any case, a blank and a V before the number are dropped, carriage
    // returns do not reach the result, and when several lines match the last one gives the
    // version.
    void parseVersionLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("information text") << "Version:V1.2.3.4\nMd5:abcdef"
                                          << "1.2.3.4";
        QTest::newRow("upper case, one space") << "VERSION: 2.0.0.1"
                                               << "2.0.0.1";
        // Only a leading V is removed, so the first digit 2 survives.
        QTest::newRow("no V keeps the first digit") << "Version:2.0.0.1\nMd5:abc"
                                                    << "2.0.0.1";
        QTest::newRow("a blank before the V") << "Version: V1.2.3.4"
                                              << "1.2.3.4";
        QTest::newRow("windows line ends") << "Version:V1.0.0.7\r\nMd5:1\r\n"
                                           << "1.0.0.7";
        QTest::newRow("last line wins") << "Version:V1.0\nversion:V2.0"
                                        << "2.0";
        QTest::newRow("no line") << "Md5:abc"
                                 << "";
        // A keyword with nothing after it yields an empty version, the same as no line at all.
        QTest::newRow("keyword alone") << "Version:"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void parseVersionLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QCOMPARE(VersionCheck::parseVersionLine(text), version);
    }

    void addressesByStyle()
    {
        setLocalVersion("2.1.0.0");
        // Only the O10 style picks the O10 file; any other style name, "Other" included, uses the
        // plain version file.
        QCOMPARE(versionFilePath("O10"), appFolder() + "/O10SentamoVersion.ini");
        QCOMPARE(versionFilePath("Other"), appFolder() + "/SentamoVersion.ini");
        QCOMPARE(toolVersionAddress(QString()), server() + "/ocx/SentamoVersion.ini");
        QCOMPARE(toolVersionAddress("O10"), server() + "/ocx/O10SentamoVersion.ini");
        // An update-log address exists only for the default style with SimpChinese; the O10 style
        // or English gives an empty address, so no log is fetched.
        QCOMPARE(updateLogAddress(QString(), "SimpChinese"), server() + "/ocx/sentamoupdatelog_zh");
        QCOMPARE(updateLogAddress("O10", "SimpChinese"), QString());
        QCOMPARE(updateLogAddress(QString(), "English"), QString());
        // The random query value is not fixed here; webVersion checks that it is all digits.
        QVERIFY(webInfoAddress(QString()).startsWith(server() + "/web/Web/WebInfo.txt?random="));
        // A style with characters of its own stays one path part.
        QVERIFY(
            webInfoAddress("a/../b").startsWith(server() + "/web/a%2F..%2Fb/a%2F..%2FbInfo.txt"));

        // The plug-in's own setting goes before Sentamo's; without either, the maker's server.
        {
            // The braces destroy the QSettings object, which writes the file before the addresses
            // below read it.
            QSettings own(appFolder() + "/ClientCfg.ini", QSettings::IniFormat);
            own.setValue("HttpServer/WebFileServer", "https://files.example.com:8443/pkg/");
        }
        // The /pkg/ path of the plug-in's own setting is dropped for the tool file but kept for
        // the web file.
        QCOMPARE(toolVersionAddress(QString()),
                 QString("https://files.example.com:8443/ocx/SentamoVersion.ini"));
        QVERIFY(webInfoAddress(QString()).startsWith("https://files.example.com:8443/pkg/Web/"));
        QFile::remove(appFolder() + "/ClientCfg.ini");
        const QString hostSettings = m_root.filePath("bin/ClientCfg.ini");
        // The host setting is renamed away instead of deleted, so it can be put back for the tests
        // that follow once the built-in default has been checked.
        QVERIFY(QFile::rename(hostSettings, hostSettings + ".away"));
        QCOMPARE(toolVersionAddress(QString()),
                 QString("http://webfiles.lorimex.example:8080/ocx/SentamoVersion.ini"));
        QVERIFY(webInfoAddress(QString()).startsWith(
            "http://webfiles.lorimex.example:8080/web/Web/WebInfo.txt?"));
        QVERIFY(QFile::rename(hostSettings + ".away", hostSettings));

        // The version file names its own addresses.
        setLocalVersion("2.1.0.0", "Tool/versionFileAddr", "http://v.example/tool.ini");
        QCOMPARE(toolVersionAddress(QString()), QString("http://v.example/tool.ini"));
        setLocalVersion("2.1.0.0", "Tool/webFileAddr", "http://w.example/base");
        QVERIFY(webInfoAddress(QString()).startsWith("http://w.example/base/Web/WebInfo.txt?"));
    }

    void toolVersion_data()
    {
        QTest::addColumn<int>("subType");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QStringList>("requests");

        const QJsonObject newer{{"curDate", "2025-01-10"},
                                {"curVersion", "2.1.0.7"},
                                {"newDate", "2025-05-01"},
                                {"newVersion", "2.2.0.0"},
                                {"bNew", true}};
        QJsonObject chinese = newer;
        chinese.insert("MainEvent", 0);
        chinese.insert("SubEvent", 4);
        chinese.insert("SentamoUpdateLog", kUpdateLog);
        // SubType 0 answers with MainEvent 0 and SubEvent 4, and with SimpChinese the update log
        // is fetched and included.
        QTest::newRow("newer, Chinese")
            << 0 << "\"SimpChinese\""
            << "2.1.0.7" << chinese
            << QStringList{"/ocx/SentamoVersion.ini", "/ocx/sentamoupdatelog_zh"};
        // SubType 1 uses MainEvent 4 and SubEvent 54; English fetches only the version file.
        QJsonObject second = newer;
        second.insert("MainEvent", 4);
        second.insert("SubEvent", 54);
        QTest::newRow("newer, second form")
            << 1 << "\"English\""
            << "2.1.0.7" << second << QStringList{"/ocx/SentamoVersion.ini"};
        QJsonObject other = newer;
        other.insert("MainEvent", -1);
        other.insert("SubEvent", -1);
        // An unknown subType such as 7 gives -1 for both event numbers, and a null Language
        // fetches no log.
        QTest::newRow("other form, no language")
            << 7 << "null"
            << "2.1.0.7" << other << QStringList{"/ocx/SentamoVersion.ini"};
        // With equal versions bNew is false and no log is fetched even in SimpChinese, so the log
        // goes with newer versions only.
        QTest::newRow("same version, no update log") << 0 << "\"SimpChinese\""
                                                     << "2.2.0.0"
                                                     << QJsonObject{{"MainEvent", 0},
                                                                    {"SubEvent", 4},
                                                                    {"curDate", "2025-01-10"},
                                                                    {"curVersion", "2.2.0.0"},
                                                                    {"newDate", "2025-05-01"},
                                                                    {"newVersion", "2.2.0.0"},
                                                                    {"bNew", false}}
                                                     << QStringList{"/ocx/SentamoVersion.ini"};
        QTest::newRow("nothing here yet")
            << 0 << "\"SimpChinese\"" << QString()
            << QJsonObject{{"MainEvent", 0},
                           {"SubEvent", 4},
                           {"curDate", "2025-01-10"},
                           {"curVersion", ""},
                           {"newDate", "2025-05-01"},
                           {"newVersion", "2.2.0.0"},
                           {"bNew", true},
                           {"SentamoUpdateLog", kUpdateLog}}
            << QStringList{"/ocx/SentamoVersion.ini", "/ocx/sentamoupdatelog_zh"};
    }

    // The answer goes at once; the event follows when the server has answered.
    void toolVersion()
    {
        QFETCH(int, subType);
        QFETCH(QString, language);
        QFETCH(QString, current);
        QFETCH(QJsonObject, event);
        QFETCH(QStringList, requests);
        setLocalVersion(current);
        forgetRequests();
        const QList<QJsonObject> sent =
            check(22, subType, QStringLiteral("\"Language\":%1").arg(language));
        QCOMPARE(sent.size(), 2);
        // Ret 100 comes first, before the event that waits on the server.
        QCOMPARE(sent[0], (QJsonObject{{"Msg", 22}, {"SubMsg", subType}, {"Ret", 100}}));
        QCOMPARE(sent[1], event);
        QCOMPARE(requested(), requests);
        // Every row, equal versions included, leaves the downloaded version file in the plug-in
        // folder as NewVersion.ini, byte for byte as served.
        QCOMPARE(readFile(appFolder() + "/NewVersion.ini"),
                 QByteArray("[Tool]\nversion=2.2.0.0\ndate=2025-05-01\n"));
    }

    void toolVersionFromElsewhere_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("log");
        // The log column holds the text the plug-in writes for each case; "no such file" still
        // logs "access successful" because the request completed, though its content is no version
        // file.
        QTest::newRow("server never answers") << "/stall/SentamoVersion.ini"
                                              << "access timeout";
        QTest::newRow("no such file") << "/none.ini"
                                      << "access successful";
        QTest::newRow("longer than a version file") << "/big/SentamoVersion.ini"
                                                    << "access successful";
    }

    // Whatever went wrong, the page learns of no new version.
    void toolVersionFromElsewhere()
    {
        QFETCH(QString, address);
        QFETCH(QString, log);
        // A short wait keeps the stalled row brief; the default is restored before any QCOMPARE,
        // since a failing compare returns at once and would otherwise leave 500 ms for later
        // tests.
        timeouts().toolVersionMs = 500;
        setLocalVersion("2.1.0.7", "Tool/versionFileAddr", server() + address);
        // Counting before the check lets the last compare demand exactly one new log entry for
        // this check.
        const int logged = m_pProbe->log().count(log);
        const QList<QJsonObject> sent = check(22, 0, "\"Language\":\"SimpChinese\"");
        timeouts() = Timeouts();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].value("Ret"), QJsonValue(100));
        QCOMPARE(sent[1], (QJsonObject{{"MainEvent", 0},
                                       {"SubEvent", 4},
                                       {"curDate", "2025-01-10"},
                                       {"curVersion", "2.1.0.7"},
                                       {"newDate", ""},
                                       {"newVersion", ""},
                                       {"bNew", false}}));
        QCOMPARE(m_pProbe->log().count(log), logged + 1);
    }

    // A server that cannot prove who it is gets no say.
    void toolVersionOverUnverifiedTls()
    {
        QTemporaryDir keys;
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                  "-subj", "/CN=127.0.0.1", "-keyout", keys.filePath("key.pem"),
                                  "-out", keys.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        PythonPeer tls;
        QVERIFY(tls.start(TestPaths::fixture("http_peer.py"),
                          {"--tls", keys.filePath("cert.pem"), keys.filePath("key.pem"), "--root",
                           m_served.path()}));
        setLocalVersion(
            "2.1.0.7", "Tool/versionFileAddr",
            QStringLiteral("https://127.0.0.1:%1/files/ocx/SentamoVersion.ini").arg(tls.port()));
        const QList<QJsonObject> sent = check(22, 0, "\"Language\":\"English\"");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].value("newVersion"), QJsonValue(""));
        QCOMPARE(sent[1].value("bNew"), QJsonValue(false));
    }

    void webVersion_data()
    {
        QTest::addColumn<int>("subType");
        // "Web" lies beside the host's bin folder and "bin/Web" inside it; an empty entry leaves
        // no local package.
        QTest::addColumn<QString>("package"); // where the local package lies, below <root>
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QJsonObject>("event");

        QTest::newRow("no package here") << 0 << QString() << QByteArray()
                                         << QJsonObject{{"MainEvent", 0},
                                                        {"SubEvent", 7},
                                                        {"curVersion", "0.0.0.0"},
                                                        {"newVersion", "1.0.2.0"},
                                                        {"bNew", true}};
        QTest::newRow("package beside Sentamo, newer than the server's")
            << 1 << "Web" << QByteArray("Version:V1.0.3.0\n")
            << QJsonObject{{"MainEvent", 4},
                           {"SubEvent", 59},
                           {"curVersion", "1.0.3.0"},
                           {"newVersion", "1.0.2.0"},
                           {"bNew", false}};
        // SubType 2 gives -1 for both event numbers, the same as the unknown tool form.
        QTest::newRow("package in Sentamo's folder")
            << 2 << "bin/Web" << QByteArray("Version:V1.0.1.5\n")
            << QJsonObject{{"MainEvent", -1},
                           {"SubEvent", -1},
                           {"curVersion", "1.0.1.5"},
                           {"newVersion", "1.0.2.0"},
                           {"bNew", true}};
    }

    // The event goes first, then the answer.
    void webVersion()
    {
        QFETCH(int, subType);
        QFETCH(QString, package);
        QFETCH(QByteArray, local);
        QFETCH(QJsonObject, event);
        setLocalVersion("2.1.0.7");
        // Both package folders are cleared each row, so a file from an earlier row cannot be read
        // as this row's package.
        QDir(m_root.filePath("Web")).removeRecursively();
        QDir(m_root.filePath("bin/Web")).removeRecursively();
        if (!package.isEmpty())
            QVERIFY(writeFile(m_root.filePath(package + "/WebVersion.txt"), local));
        forgetRequests();

        const QList<QJsonObject> sent = check(36, subType);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0], event);
        QCOMPARE(sent[1], (QJsonObject{{"Msg", 36}, {"SubMsg", subType}, {"Ret", 100}}));
        const QStringList paths = requested();
        // Exactly one fetch, the information text with a numeric random query, whatever the local
        // package holds.
        QCOMPARE(paths.size(), 1);
        QVERIFY2(
            QRegularExpression("^/web/Web/WebInfo\\.txt\\?random=\\d+$").match(paths[0]).hasMatch(),
            qPrintable(paths[0]));
    }

    void webVersionServerSilent()
    {
        // webFileAddr below /stall/ leaves the information request unanswered, so after 300 ms the
        // event reports no new version; the default wait is restored before any compare.
        timeouts().webVersionMs = 300;
        setLocalVersion("2.1.0.7", "Tool/webFileAddr", server() + "/stall/");
        const QList<QJsonObject> sent = check(36, 0);
        timeouts() = Timeouts();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].value("newVersion"), QJsonValue(""));
        QCOMPARE(sent[0].value("bNew"), QJsonValue(false));
        QCOMPARE(sent[1].value("Ret"), QJsonValue(100));
    }
};

QTEST_MAIN(TestVersionCheck)
#include "tst_version_check.moc"
