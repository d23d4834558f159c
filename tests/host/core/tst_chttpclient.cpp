/*
 * Checks the integer codes and bodies that CHttpClient returns from get, postJson and downloadFile
 * against a local Python HTTP peer. The peer is started once per test case from a fixture script.
 * Other cases cover a body size limit, a refused port, a self-signed TLS peer and the texts of
 * errorString. Seen here: 0 success, 1 refused, 3 file not creatable, 4 empty body, 7 time-out, 10
 * not found, 11 unavailable.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "host/core/CHttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

class TestCHttpClient : public QObject
{
    Q_OBJECT

private:
    // Shared by every test. Its listening port is read back through port().
    PythonPeer m_peer;
    QTemporaryDir m_dir;

    // Builds a loopback address on the peer's port; `path` may carry a query such as "?ms=3000".
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_peer.port()).arg(path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_peer.start(TestPaths::fixture("http_peer.py"), {}));
    }

    void get_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("body");
        QTest::newRow("success") << "/text" << 5000 << 0 << "hello";
        // A time-out of -1 means no limit, and the request still succeeds.
        QTest::newRow("no time-out") << "/text" << -1 << 0 << "hello";
        QTest::newRow("not found") << "/missing" << 5000 << 10 << "";
        QTest::newRow("unavailable") << "/unavailable" << 5000 << 11 << "";
        // The peer waits 3000 ms before answering while the client allows 200, so the call gives 7
        // and leaves `out` empty.
        QTest::newRow("time-out expires") << "/slow?ms=3000" << 200 << 7 << "";
        // Zero is not "no limit": even the fast path fails at once with 7.
        QTest::newRow("time-out zero") << "/text" << 0 << 7 << "";
    }

    void get()
    {
        QFETCH(QString, path);
        QFETCH(int, timeoutMs);
        QFETCH(int, code);
        QFETCH(QString, body);
        CHttpClient client;
        QString out;
        QCOMPARE(client.get(url(path), out, timeoutMs), code);
        QCOMPARE(out, body);
    }

    void refusedConnection()
    {
        QTcpServer probe; // a port that was free a moment ago and has no listener now
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        CHttpClient client;
        QString out;
        const int code =
            client.get(QStringLiteral("http://127.0.0.1:%1/text").arg(port), out, 5000);
        // A closed port gives code 1, not a time-out.
        QCOMPARE(code, 1);
    }

    void postJson()
    {
        CHttpClient client;
        QString out;
        // The non-ASCII letters make the text 22 characters but 24 UTF-8 bytes, so contentLength
        // checks that bytes are counted.
        const QString body = QStringLiteral("{\"name\":\"Grüße\",\"n\":1}");
        QCOMPARE(client.postJson(url("/echo"), body, out, 5000), 0);
        const QJsonObject answer = QJsonDocument::fromJson(out.toUtf8()).object();
        // The peer echoes the request's content type, length and body back as JSON.
        QCOMPARE(answer.value("contentType").toString(), QStringLiteral("application/json"));
        QCOMPARE(answer.value("contentLength").toInt(), body.toUtf8().size());
        QCOMPARE(answer.value("body").toString(), body);
    }

    void download_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("fileLeft");
        QTest::newRow("success") << "/text" << 0 << true;
        // A 404 gives 10 and leaves no partial file.
        QTest::newRow("404 writes no file") << "/missing" << 10 << false;
        // An empty body gets its own code, 4, and writes no file either.
        QTest::newRow("empty body") << "/empty" << 4 << false;
        QTest::newRow("time-out") << "/slow?ms=3000" << 7 << false;
    }

    void download()
    {
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(bool, fileLeft);
        const QString target = m_dir.filePath(QStringLiteral("download.bin"));
        // Removing the target first means fileLeft reflects only this call.
        QFile::remove(target);
        CHttpClient client;
        // Only the slow path gets the short 200 ms time-out; the other rows get 5000 ms.
        QCOMPARE(client.downloadFile(url(path), target, path.startsWith("/slow") ? 200 : 5000),
                 code);
        QCOMPARE(QFile::exists(target), fileLeft);
        if (fileLeft) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("hello"));
        }
    }

    // A 100-byte file followed by a 5-byte download must come out 5 bytes long. Only overwriting
    // the start would leave 100.
    void downloadReplacesLongerFile()
    {
        const QString target = m_dir.filePath(QStringLiteral("old.bin"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100, 'z'));
        old.close();
        CHttpClient client;
        QCOMPARE(client.downloadFile(url("/text"), target, 5000), 0);
        QCOMPARE(QFileInfo(target).size(), 5);
    }

    void bodiesPastTheLimitAreNotKept()
    {
        CHttpClient client;
        // With a limit of 1000 bytes, exactly 1000 is kept and 1001 is refused, so the limit
        // includes its own value.
        client.setMaxBodyBytes(1000);
        QString out;
        QCOMPARE(client.postJson(url("/size?bytes=1000"), "{}", out, 5000), 0);
        QCOMPARE(out.size(), 1000);
        out.clear();
        QCOMPARE(client.postJson(url("/size?bytes=1001"), "{}", out, 5000),
                 int(CHttpClient::TooLarge));
        QVERIFY(out.isEmpty());
        // An endless body has to be refused as TooLarge within the 10 s time-out; otherwise the
        // code would be 7.
        QCOMPARE(client.get(url("/endless"), out, 10000), int(CHttpClient::TooLarge));

        // A download cut off leaves the file that was there.
        const QString target = m_dir.filePath(QStringLiteral("kept.bin"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QCOMPARE(client.downloadFile(url("/endless"), target, 10000), int(CHttpClient::TooLarge));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        // No second file whose name starts with kept.bin is left beside the target.
        QCOMPARE(QDir(m_dir.path()).entryList({"kept.bin*"}, QDir::Files).size(), 1);
    }

    void downloadToUnwritablePath()
    {
        CHttpClient client;
        // A missing parent folder gives 3, the code errorString calls "Failed to create download
        // file".
        QCOMPARE(client.downloadFile(url("/text"), m_dir.filePath("no/such/folder/x"), 5000), 3);
    }

    void selfSignedTlsPeerIsRefused()
    {
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-keyout", key, "-out", cert});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        PythonPeer tlsPeer;
        QVERIFY(tlsPeer.start(TestPaths::fixture("http_peer.py"), {"--tls", cert, key}));
        CHttpClient client;
        QString out;
        const int code =
            client.get(QStringLiteral("https://127.0.0.1:%1/text").arg(tlsPeer.port()), out, 10000);
        // The host name matches the certificate, so the refusal comes from the self-signed
        // certificate itself, and no body is returned.
        QCOMPARE(code, int(CHttpClient::TlsFailed));
        QVERIFY(out.isEmpty());
    }

    void errorStrings_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Codes without a text of their own come back as "Unknow Err:" followed by the number,
        // exactly as spelt here.
        QTest::newRow("1") << 1 << "Unknow Err:1";
        QTest::newRow("2") << 2 << "Unknow Err:2";
        QTest::newRow("3") << 3 << "Failed to create download file";
        QTest::newRow("4") << 4 << "Unknow Err:4";
        QTest::newRow("5") << 5 << "The remote server closed the connection";
        QTest::newRow("6") << 6 << "The remote host name was not found";
        QTest::newRow("7") << 7 << "The connection to the remote server timed out";
        QTest::newRow("8") << 8 << "The access to the remote content was denied";
        QTest::newRow("9") << 9 << "The operation requested on the remote content is not permitted";
        QTest::newRow("10") << 10 << "The remote content was not found at the server";
        QTest::newRow("11") << 11 << "The server is unable to handle the request at this time.";
        QTest::newRow("13") << 13 << "The remote content is larger than allowed";
    }

    void errorStrings()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(CHttpClient::errorString(code), text);
    }
};

QTEST_GUILESS_MAIN(TestCHttpClient)
#include "tst_chttpclient.moc"
