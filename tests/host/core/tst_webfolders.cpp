/*
 * Tests how WebFolders maps request targets onto files under an app folder and a root holding the
 * Web and style folders, and how it refuses paths that leave them. It also checks how opening a
 * mapped file handles symlinks. Mapping comes before opening: map turns a target into a
 * WebFileTarget with a status, file path, style and script flag. WebFolders::open takes that
 * result and returns a descriptor, which is negative when the file is refused or missing. The
 * remaining slots cover the choice of version file, version comparison, UpdateInfo parsing and
 * content types chosen by file ending.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "host/core/ContentKind.h"
#include "host/core/WebFolders.h"
#include "host/core/WebPackage.h"

// Where a request path leads, which version is newer, and how a served file is typed.
class TestWebFolders : public QObject
{
    Q_OBJECT

private:
    // The app folder is /srv/app and the root is /srv, so default-style files land in /srv/Web,
    // style N files in /srv/N, and Cfg files in /srv/app/Cfg.
    static WebFolders folders() { return WebFolders("/srv/app", "/srv"); }

private slots:
    void requestPathsMapToFiles_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("script");
        // A leading /Web is not a style marker; it stays part of the path below /srv/Web.
        QTest::newRow("default style") << QByteArray("/index.html") << "/srv/Web/index.html"
                                       << "Web" << false;
        QTest::newRow("Web inside Web")
            << QByteArray("/Web/index.html") << "/srv/Web/Web/index.html"
            << "Web" << false;
        QTest::newRow("style folder")
            << QByteArray("/WebStyle_O10/css/main.css") << "/srv/O10/css/main.css"
            << "O10" << false;
        // The query is dropped before mapping, and a .js file is flagged as a package script in
        // the default style and in a named style alike.
        QTest::newRow("query dropped") << QByteArray("/common.js?v=3") << "/srv/Web/common.js"
                                       << "Web" << true;
        QTest::newRow("style script")
            << QByteArray("/WebStyle_O23/js/common.js") << "/srv/O23/js/common.js"
            << "O23" << true;
        // Percent escapes are decoded, and repeated slashes and . segments are dropped before the
        // path is joined to the root.
        QTest::newRow("percent-encoded name") << QByteArray("/a%20b.html") << "/srv/Web/a b.html"
                                              << "Web" << false;
        QTest::newRow("doubled slashes and dots")
            << QByteArray("//./css//main.css") << "/srv/Web/css/main.css"
            << "Web" << false;
        // Cfg paths go to the app folder with an empty style, even under a WebStyle_ prefix.
        QTest::newRow("tip image") << QByteArray("/Cfg/tip.png") << "/srv/app/Cfg/tip.png"
                                   << "" << false;
        QTest::newRow("capture image below a style")
            << QByteArray("/WebStyle_O1/Cfg/capture.bmp") << "/srv/app/Cfg/capture.bmp"
            << "" << false;
    }

    void requestPathsMapToFiles()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, file);
        QFETCH(QString, style);
        QFETCH(bool, script);
        const WebFileTarget mapped = folders().map(target);
        QCOMPARE(int(mapped.status), int(WebFileTarget::Status::Mapped));
        QCOMPARE(mapped.filePath(), file);
        QCOMPARE(mapped.style, style);
        QCOMPARE(mapped.isPackageScript, script);
    }

    void pathsOutOfTheFoldersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("dot-dot") << QByteArray("/../secret.txt");
        QTest::newRow("dot-dot deeper") << QByteArray("/css/../../secret.txt");
        // Encoded dots, slashes and backslashes are decoded before the check, with hex digits in
        // either case, so each still counts as leaving the root.
        QTest::newRow("encoded dots") << QByteArray("/%2e%2e/secret.txt");
        QTest::newRow("encoded slash") << QByteArray("/..%2fsecret.txt");
        QTest::newRow("upper-case encoding") << QByteArray("/%2E%2E%2Fsecret.txt");
        QTest::newRow("style of dots") << QByteArray("/WebStyle_../secret.txt");
        QTest::newRow("style then dots") << QByteArray("/WebStyle_O10/../../secret.txt");
        // Style names are limited; otherwise WebStyle_app would reach /srv/app/ClientCfg.ini.
        QTest::newRow("unknown style") << QByteArray("/WebStyle_app/ClientCfg.ini");
        QTest::newRow("backslash") << QByteArray("/..%5csecret.txt");
        // An encoded zero byte is refused rather than allowed to cut the name short.
        QTest::newRow("zero byte") << QByteArray("/index.html%00.png");
    }

    void pathsOutOfTheFoldersAreRefused()
    {
        QFETCH(QByteArray, target);
        QCOMPARE(int(folders().map(target).status), int(WebFileTarget::Status::Refused));
    }

    void overLongPathsAreTooLong()
    {
        // One byte over kMaxPathBytes after the leading slash gives TooLong, not Refused.
        const QByteArray target = "/" + QByteArray(WebFolders::kMaxPathBytes + 1, 'a');
        QCOMPARE(int(folders().map(target).status), int(WebFileTarget::Status::TooLong));
    }

    void resolvingKeepsToTheRoot()
    {
        // Builds a root with three links: leak.txt points to a file outside, outside points to a
        // directory outside, and alias.css points to a file inside.
        QTemporaryDir outside;
        QTemporaryDir parent;
        const QString web = parent.filePath("Web");
        QDir().mkpath(web + "/css");
        QFile(web + "/css/main.css").open(QIODevice::WriteOnly);
        QFile secret(outside.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(outside.filePath("secret.txt"), web + "/leak.txt"));
        QVERIFY(QFile::link(outside.path(), web + "/outside"));
        QVERIFY(QFile::link(web + "/css/main.css", web + "/alias.css"));

        // Opening judges where a link finally leads: the canonical path of the open descriptor
        // must lie under Web. Links that end outside yield a negative descriptor, just as a
        // missing file does.
        const WebFolders webFolders(parent.filePath("app"), parent.path());
        auto resolved = [&](const char* target) {
            const int file = WebFolders::open(webFolders.map(target));
            const QString path = file < 0 ? QString() : WebFolders::canonicalPathOf(file);
            if (file >= 0)
                ::close(file);
            return path;
        };
        QVERIFY(resolved("/css/main.css").endsWith("/Web/css/main.css"));
        QVERIFY(resolved("/alias.css").endsWith("/Web/css/main.css")); // a link inside is fine
        QVERIFY(resolved("/leak.txt").isEmpty());
        QVERIFY(resolved("/outside/secret.txt").isEmpty());
        QVERIFY(resolved("/missing.txt").isEmpty());
    }

    // The root's resolution is kept between requests; a root whose path leads elsewhere now
    // must be judged as it is, not as it was.
    void aRootThatLeadsElsewhereIsResolvedAgain()
    {
        QTemporaryDir parent;
        const QString before = parent.filePath("before");
        const QString after = parent.filePath("after");
        QDir().mkpath(before);
        QDir().mkpath(after);
        QVERIFY(QFile(before + "/old.txt").open(QIODevice::WriteOnly));
        QVERIFY(QFile(after + "/new.txt").open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(before + "/old.txt", after + "/back.txt"));
        const QString web = parent.filePath("Web");
        QVERIFY(QFile::link(before, web));

        const WebFolders webFolders(parent.filePath("app"), parent.path());
        auto opens = [&](const char* target) {
            const int file = WebFolders::open(webFolders.map(target));
            if (file >= 0)
                ::close(file);
            return file >= 0;
        };
        QVERIFY(opens("/old.txt"));
        QVERIFY(QFile::remove(web));
        QVERIFY(QFile::link(after, web));
        // back.txt resolves into before, which was the root but no longer is, so the check must
        // use the root's present target.
        QVERIFY(!opens("/back.txt")); // inside the root it had, outside the one it has
        QVERIFY(opens("/new.txt"));
    }

    void versionFilesByStyle_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("file");
        for (const char* own : {"O1", "O10", "O18", "O20", "O23"})
            QTest::newRow(own) << own << QStringLiteral("/srv/app/%1SentamoVersion.ini").arg(own);
        QTest::newRow("default") << "Web"
                                 << "/srv/app/SentamoVersion.ini";
        QTest::newRow("empty") << ""
                               << "/srv/app/SentamoVersion.ini";
        QTest::newRow("other") << "O2"
                               << "/srv/app/SentamoVersion.ini";
    }

    void versionFilesByStyle()
    {
        QFETCH(QString, style);
        QFETCH(QString, file);
        QCOMPARE(folders().versionFile(style), file);
    }

    void versionsCompareByTheirNumbers_data()
    {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        // Parts compare as numbers, so 10 is above 9. A longer version with a nonzero extra part
        // is newer, a lower-case v is accepted, and an empty string is older than V0.0.0.0.
        QTest::newRow("two-digit part") << "V1.0.9"
                                        << "V1.0.10";
        QTest::newRow("major") << "V1.9.9"
                               << "V2.0.0";
        QTest::newRow("longer") << "V1.0"
                                << "V1.0.0.1";
        QTest::newRow("from nothing") << "V0.0.0.0"
                                      << "V0.0.0.1";
        QTest::newRow("lower-case v") << "v1.2"
                                      << "V1.10";
        QTest::newRow("empty") << ""
                               << "V0.0.0.0";
    }

    void versionsCompareByTheirNumbers()
    {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        QCOMPARE(compareVersions(older, newer), -1);
        QCOMPARE(compareVersions(newer, older), 1);
        QCOMPARE(compareVersions(newer, newer), 0);
    }

    void equalVersionsInOtherForms()
    {
        // Missing parts count as zero and leading zeros are ignored, so V1.0 equals V1.0.0 and
        // V1.02 equals V1.2.
        QCOMPARE(compareVersions("V1.0", "V1.0.0"), 0);
        QCOMPARE(compareVersions("V1.02", "V1.2"), 0);
    }

    void informationTexts()
    {
        // Keys match regardless of case and surrounding spaces are trimmed. Lines end in CRLF, and
        // unknown keys such as Other are ignored.
        const UpdateInfo remote =
            UpdateInfo::parse("  version:  V1.2.3  \r\nMD5: ABCDEF0123\r\nOther: x\r\n");
        QVERIFY(remote.hasVersion);
        QVERIFY(remote.hasMd5);
        QCOMPARE(remote.version, QStringLiteral("V1.2.3"));
        QCOMPARE(remote.md5, QStringLiteral("ABCDEF0123"));

        // A 41-character version value is cut to kMaxVersion characters, and text without a
        // Version key leaves hasVersion false.
        const UpdateInfo local = UpdateInfo::parse("Version:V" + QString(40, '1'));
        QVERIFY(!local.hasMd5);
        QCOMPARE(local.version.size(), UpdateInfo::kMaxVersion);
        QVERIFY(!UpdateInfo::parse("nothing here").hasVersion);
    }

    void contentKindsByEnding_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("line");
        // Kinds are compared as plain ints: 0 html, 1 plain text as the fallback, 2 jpeg, 3 gif, 4
        // binary, 5 png, 6 css, 7 javascript and 10 xml.
        QTest::newRow("htm") << "a.htm" << 0 << QByteArray("text/html");
        QTest::newRow("html") << "a.html" << 0 << QByteArray("text/html");
        QTest::newRow("unknown") << "a.txt" << 1 << QByteArray("text/plain");
        QTest::newRow("jpg") << "a.jpg" << 2 << QByteArray("image/jpeg");
        QTest::newRow("jpeg") << "a.jpeg" << 2 << QByteArray("image/jpeg");
        QTest::newRow("gif") << "a.gif" << 3 << QByteArray("image/gif");
        QTest::newRow("cab") << "a.cab" << 4 << QByteArray("application/binary");
        QTest::newRow("exe") << "a.exe" << 4 << QByteArray("application/binary");
        QTest::newRow("png") << "a.png" << 5 << QByteArray("image/png");
        // An all-upper-case .PNG is recognised but a mixed-case .Png falls back to text/plain, so
        // the ending match is not simply case-insensitive.
        QTest::newRow("PNG") << "a.PNG" << 5 << QByteArray("image/png");
        QTest::newRow("Png") << "a.Png" << 1 << QByteArray("text/plain");
        QTest::newRow("css") << "a.css" << 6 << QByteArray("text/css");
        QTest::newRow("js") << "common.js" << 7 << QByteArray("application/x-javascript");
        QTest::newRow("xml") << "a.xml" << 10 << QByteArray("text/xml");
    }

    void contentKindsByEnding()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QByteArray, line);
        QCOMPARE(int(contentKindForPath(path)), kind);
        // Each kind's header line is "Content-type: " plus the type, followed by CRLF.
        QCOMPARE(contentTypeLine(ContentKind(kind)), "Content-type: " + line + "\r\n");
    }
};

QTEST_GUILESS_MAIN(TestWebFolders)
#include "tst_webfolders.moc"
