/*
 * Checks that the server, on a request for a page's script, asks a web-file server on loopback
 * whether a newer web package of the style exists, and installs it if so. Each test publishes a
 * package in m_served, starts a PythonPeer serving that folder, and installs an old package in a
 * HandMadeSentamo. It then points the Sentamo at the peer through a version ini or ClientCfg.ini,
 * starts it, fetches a script with curl, and checks the reply and the files left on disk. Failed
 * or skipped updates must leave the old files in place and no leftovers beside the style folder.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <private/qzipwriter_p.h>

#include "GeneralTestKit.h"
#include "tests/support/TestPaths.h"

// The web-package check before the page's script is served, against a web-file server on
// loopback.
class TestGeneralUpdate : public QObject
{
    Q_OBJECT

private:
    using Files = QList<QPair<QString, QByteArray>>;

    // The web-file server's folder: <style>/<style>Info.txt and <style>/<style>.zip.
    QTemporaryDir m_served;

    static QByteArray zipOf(const Files& files)
    {
        // The archive is built in a temporary folder and only its bytes are returned, so nothing
        // of it outlives the call.
        QTemporaryDir dir;
        const QString path = dir.filePath("package.zip");
        {
            // The inner scope closes the writer, so the archive is complete on disk before it is
            // read back.
            QZipWriter zip(path);
            for (const auto& file : files)
                zip.addFile(file.first, file.second);
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    static QByteArray md5Of(const QByteArray& bytes)
    {
        // Upper-case hex, the form written on the Info text's Md5 line; a wrong sum is made by
        // hashing other bytes, as in md5Of("something else").
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
    }

    void publish(const QString& style, const QByteArray& version, const QByteArray& zip,
                 const QByteArray& md5)
    {
        // Lays out <style>/<style>Info.txt, with CRLF-ended "Version:" and "Md5:" lines, next to
        // <style>/<style>.zip, the paths the peer serves under /files.
        const QString folder = m_served.filePath(style);
        QDir().mkpath(folder);
        QFile info(folder + "/" + style + "Info.txt");
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write("Version: " + version + "\r\nMd5: " + md5 + "\r\n");
        QFile package(folder + "/" + style + ".zip");
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write(zip);
    }

    static Files newPackage(const QString& style)
    {
        // Version V1.0.10, one script at the root and one under js/, plus css/main.css, which no
        // old package installed here has.
        return {{style + "Version.txt", "Version:V1.0.10\n"},
                {"common.js", "new script"},
                {"js/common.js", "new style script"},
                {"css/main.css", "new css"}};
    }

    // An installed package V1.0.9 of the style, with a file the new package lacks.
    static void installOld(HandMadeSentamo& sentamo, const QString& style,
                           const QByteArray& versionText = "Version:V1.0.9\n")
    {
        sentamo.writeFile(style + "/" + style + "Version.txt", versionText);
        sentamo.writeFile(style + "/common.js", "old script");
        sentamo.writeFile(style + "/js/common.js", "old style script");
        // Only the old package has stale.txt, so its presence tells whether the style folder was
        // replaced as a whole or left as it was.
        sentamo.writeFile(style + "/stale.txt", "only in the old package");
    }

    static void pointAt(HandMadeSentamo& sentamo, const QString& versionFile, int port)
    {
        // The Info file is then fetched from /files/<style>/<style>Info.txt on this port, the path
        // requestsFor counts.
        sentamo.writeFile(
            "app/" + versionFile,
            QStringLiteral("[Tool]\nwebFileAddr=http://127.0.0.1:%1/files\n").arg(port).toUtf8());
    }

    static HttpReply get(const QString& path)
    {
        return curl(
            {QStringLiteral("http://127.0.0.1:%1%2").arg(HandMadeSentamo::kHttpPort).arg(path)});
    }

    static QByteArray fileAt(HandMadeSentamo& sentamo, const QString& relative)
    {
        QFile file(sentamo.root() + "/" + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool onlyTheStyleFolderIsLeft(HandMadeSentamo& sentamo, const QString& style)
    {
        const QDir root(sentamo.root());
        // The names an install may use beside the style folder; none may be left after a finished
        // or failed update.
        return !root.exists(style + ".new") && !root.exists(style + ".old") &&
               !root.exists(style + ".zip");
    }

    // How often the server was asked for `path`, once its log has gone quiet.
    static int requestsFor(PythonPeer& server, const QByteArray& path)
    {
        // Waits while the peer keeps logging within 300 ms of each read; the count comes from the
        // last call only, and each request is one whole "GET <path>" line.
        while (server.process().waitForReadyRead(300))
            server.allStandardOutput();
        return server.allStandardOutput().count("GET " + path + "\n");
    }

private slots:
    void newerPackageIsInstalledAndServed_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("versionFile");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        // The default style keeps its scripts at the root (a query string is ignored); style O10
        // has its own version ini and is served under /WebStyle_O10/ from the package's js folder.
        QTest::newRow("default style") << "Web"
                                       << "SentamoVersion.ini"
                                       << "/common.js?v=3" << QByteArray("new script");
        QTest::newRow("style O10")
            << "O10"
            << "O10SentamoVersion.ini"
            << "/WebStyle_O10/js/common.js" << QByteArray("new style script");
    }

    void newerPackageIsInstalledAndServed()
    {
        QFETCH(QString, style);
        QFETCH(QString, versionFile);
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        PythonPeer server;
        QVERIFY(server.start(TestPaths::fixture("http_peer.py"), {"--root", m_served.path()}));
        const QByteArray zip = zipOf(newPackage(style));
        publish(style, "V1.0.10", zip, md5Of(zip));
        HandMadeSentamo sentamo;
        installOld(sentamo, style);
        pointAt(sentamo, versionFile, server.port());
        QVERIFY(sentamo.start());

        // This first request starts the check, and the reply already carries the new file, so
        // installing ends before the script is served.
        const HttpReply reply = get(path);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/x-javascript"));
        QCOMPARE(reply.body, content);
        // main.css comes only from the new package and stale.txt only from the old, so both lines
        // together show a full replacement rather than a merge.
        QCOMPARE(fileAt(sentamo, style + "/css/main.css"), QByteArray("new css"));
        QVERIFY(!QFile::exists(sentamo.root() + "/" + style + "/stale.txt"));
        QVERIFY(onlyTheStyleFolderIsLeft(sentamo, style));
    }

    void failedUpdatesKeepTheOldFiles_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<bool>("rightMd5");
        // Every row must make the update fail: a wrong sum, bytes that are no zip, no
        // <style>Version.txt, an entry climbing out with "../", or a path too long.
        const QByteArray zip = zipOf(newPackage("Web"));
        QTest::newRow("MD5 mismatch") << zip << false;
        QTest::newRow("archive that does not unpack") << QByteArray("not a zip archive") << true;
        QTest::newRow("archive without its version text")
            << zipOf({{"common.js", "new script"}}) << true;
        QTest::newRow("archive leaving its folder")
            << zipOf({{"WebVersion.txt", "Version:V1.0.10"}, {"../escaped.txt", "x"}}) << true;
        // Every name fits the file system; the whole path is longer than 255 bytes.
        QTest::newRow("archive with a path too long")
            << zipOf({{"WebVersion.txt", "Version:V1.0.10"},
                      {"common.js", "new script"},
                      {"js/" + QString(240, 'x') + ".js", "x"}})
            << true;
    }

    void failedUpdatesKeepTheOldFiles()
    {
        QFETCH(QByteArray, zip);
        QFETCH(bool, rightMd5);
        PythonPeer server;
        QVERIFY(server.start(TestPaths::fixture("http_peer.py"), {"--root", m_served.path()}));
        publish("Web", "V1.0.10", zip, rightMd5 ? md5Of(zip) : md5Of("something else"));
        HandMadeSentamo sentamo;
        installOld(sentamo, "Web");
        pointAt(sentamo, "SentamoVersion.ini", server.port());
        QVERIFY(sentamo.start());

        const HttpReply reply = get("/common.js");
        // Once an update has failed the script is answered 404, although the old files are still
        // on disk; an unreachable server instead gets the local copy served.
        QCOMPARE(reply.status, 404);
        QCOMPARE(fileAt(sentamo, "Web/common.js"), QByteArray("old script"));
        QCOMPARE(fileAt(sentamo, "Web/stale.txt"), QByteArray("only in the old package"));
        // Where the "../" entry would land if it were followed.
        QVERIFY(!QFile::exists(sentamo.root() + "/escaped.txt"));
        QVERIFY(onlyTheStyleFolderIsLeft(sentamo, "Web"));
    }

    void serverDownServesTheLocalCopy()
    {
        PythonPeer stopped;
        // Started only to learn a port with nothing behind it once killed, so the download fails
        // on a refused connection.
        QVERIFY(stopped.start(TestPaths::fixture("http_peer.py"), {}));
        const int port = stopped.port();
        stopped.kill();
        HandMadeSentamo sentamo;
        installOld(sentamo, "Web");
        pointAt(sentamo, "SentamoVersion.ini", port);
        QVERIFY(sentamo.start());

        const HttpReply reply = get("/common.js");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("old script"));
    }

    void localPackageThatIsNotOlderIsServedWithoutDownload()
    {
        PythonPeer server;
        QVERIFY(
            server.start(TestPaths::fixture("http_peer.py"), {"--root", m_served.path(), "--log"}));
        const QByteArray zip = zipOf(newPackage("Web"));
        // The published V1.0.9 is older than the installed V1.0.10, so only the Info file is asked
        // for, once, and the zip never.
        publish("Web", "V1.0.9", zip, md5Of(zip));
        HandMadeSentamo sentamo;
        installOld(sentamo, "Web", "Version:V1.0.10\n");
        pointAt(sentamo, "SentamoVersion.ini", server.port());
        QVERIFY(sentamo.start());

        QCOMPARE(get("/common.js").body, QByteArray("old script"));
        QCOMPARE(requestsFor(server, "/files/Web/WebInfo.txt"), 1);
        QCOMPARE(requestsFor(server, "/files/Web/Web.zip"), 0);
    }

    void unusableLocalPackageIsNotFound_data()
    {
        QTest::addColumn<QByteArray>("versionText");
        // No package at all, a version text with an extra Md5 line, and no "Version" line: none
        // counts as a local package, and no download can take its place.
        QTest::newRow("no package") << QByteArray();
        QTest::newRow("version with an Md5 line") << QByteArray("Version:V1.0\nMd5:abc\n");
        QTest::newRow("no version line") << QByteArray("Release 1.0\n");
    }

    void unusableLocalPackageIsNotFound()
    {
        QFETCH(QByteArray, versionText);
        HandMadeSentamo sentamo;
        if (!versionText.isEmpty())
            installOld(sentamo, "Web", versionText);
        pointAt(sentamo, "SentamoVersion.ini", 1); // nobody there
        QVERIFY(sentamo.start());
        const HttpReply reply = get("/common.js");
        QCOMPARE(reply.status, 404);
        QVERIFY(reply.body.contains("404 File Not Found"));
    }

    void concurrentLoadsInstallThePackageOnce()
    {
        PythonPeer server;
        // Each file is held back 300 ms so the four requests below overlap while the download is
        // under way; all must get the new script and the zip must be fetched only once.
        QVERIFY(server.start(TestPaths::fixture("http_peer.py"),
                             {"--root", m_served.path(), "--log", "--file-delay-ms", "300"}));
        const QByteArray zip = zipOf(newPackage("Web"));
        publish("Web", "V1.0.10", zip, md5Of(zip));
        HandMadeSentamo sentamo;
        installOld(sentamo, "Web");
        pointAt(sentamo, "SentamoVersion.ini", server.port());
        QVERIFY(sentamo.start());

        QList<QProcess*> clients;
        for (int i = 0; i < 4; ++i) {
            clients << new QProcess(this);
            clients.last()->start("curl",
                                  {"-sS", "--max-time", "30", "http://127.0.0.1:54455/common.js"});
        }
        for (QProcess* client : clients) {
            QVERIFY(client->waitForFinished(40000));
            QCOMPARE(client->readAllStandardOutput(), QByteArray("new script"));
        }
        qDeleteAll(clients);
        QCOMPARE(requestsFor(server, "/files/Web/Web.zip"), 1);
        QVERIFY(onlyTheStyleFolderIsLeft(sentamo, "Web"));
    }

    void webFileServerComesFromTheSettingsWhenTheVersionFileHasNone()
    {
        PythonPeer server;
        QVERIFY(server.start(TestPaths::fixture("http_peer.py"), {"--root", m_served.path()}));
        const QByteArray zip = zipOf(newPackage("Web"));
        publish("Web", "V1.0.10", zip, md5Of(zip));
        HandMadeSentamo sentamo;
        installOld(sentamo, "Web");
        // No version ini is written, so the web-file address, trailing slash included, must come
        // from the WebFileServer setting.
        QVERIFY(sentamo.writeFile(
            "app/ClientCfg.ini",
            QStringLiteral("[HttpServer]\nWebFileServer=http://127.0.0.1:%1/files/\n")
                .arg(server.port())
                .toUtf8()));
        QVERIFY(sentamo.start());
        QCOMPARE(get("/common.js").body, QByteArray("new script"));
    }
};

QTEST_GUILESS_MAIN(TestGeneralUpdate)
#include "tst_general_update.moc"
