/*
 * Runs the server singleton end to end over loopback. Before all cases, initTestCase points
 * logging at a temporary folder, picks one control port, sets the account and registers a callback
 * for stored files. Before each case, init empties the root and restarts the server. Cases drive
 * the server through FtpControl connections, raw sockets on passive data ports, and Python and
 * curl child processes. They check results in the served root, in the callback's list s_stored and
 * in the log files. Cases that change a server setting restore it with a scope guard, so later
 * cases see the defaults again.
 */
#include <algorithm>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "FtpControl.h"
#include "host/autotest/ftp/CFtpServer.h"
#include "host/autotest/ftp/FtpSocket.h"
#include "host/core/CLogWriter.h"
#include "tests/support/ListeningPorts.h"
#include "tests/support/TestPaths.h"

// The built-in FTP server over loopback, driven by raw control connections, Python's ftplib
// and curl.
class TestFtpServer : public QObject
{
    Q_OBJECT

private:
    // Log root given to CLogWriter; logText and logSize read only its "Auto" subfolder.
    QTemporaryDir m_logs;
    // Scratch area that holds the served root and also the folders, files and links that cases
    // place outside the root.
    QTemporaryDir m_work;
    // Served root, a subfolder two levels below m_work; init deletes it and has it recreated
    // before every case.
    QString m_strRoot;
    // Control port picked once in initTestCase; every startServer call in the cases reuses it.
    quint16 m_nPort = 0;
    // Local paths reported to onPicture; init clears them. The list is static because the callback
    // is a plain function and gets no test object.
    static QStringList s_stored;

    // Callback the server calls with the local path of a stored file; the user pointer is the
    // nullptr registered in initTestCase and is ignored.
    static void onPicture(const QByteArray& path, void*)
    {
        s_stored << QString::fromLocal8Bit(path);
    }

    // Builds bytes in which a shifted or dropped block shows up. For example, i = 0 gives 0, i = 1
    // gives 7, i = 251 gives (1757 + 1) & 0xff = 222, and i = 256 gives 1 rather than repeating
    // byte 0.
    static QByteArray pattern(int size)
    {
        // Uninitialized skips zero-filling, since the loop writes every byte.
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 7 + i / 251) & 0xff);
        return data;
    }

    // A file that cannot be opened reads as "<missing>" rather than as empty, so an expected empty
    // upload still fails when no file was made.
    static QByteArray fileContent(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // QVERIFY failures here return from this helper only, but the case is already marked failed;
    // the password is the one set in initTestCase.
    void openLoggedIn(FtpControl& control)
    {
        QVERIFY(control.open(m_nPort));
        QCOMPARE(control.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        QVERIFY(control.logIn("dev", "pw-Secret-1"));
    }

    // STOR over a passive data connection; the final reply.
    QByteArray store(FtpControl& control, const QByteArray& name, const QByteArray& data)
    {
        // A zero port means PASV gave no port; the returned text then fails any comparison with a
        // 226 reply.
        const int dataPort = control.passive();
        if (dataPort == 0)
            return "no PASV";
        // The server must answer 150 before the data connection is opened; any other reply, such
        // as 425 or 550, becomes the result unchanged.
        const QByteArray first = control.command("STOR " + name);
        if (!first.startsWith("150"))
            return first;
        QTcpSocket dataSocket;
        if (!connectData(dataSocket, dataPort))
            return "no data connection";
        // Closing the data connection marks the end of the upload; the server sends its final
        // reply only after that, which is why the control reply is read last.
        dataSocket.write(data);
        dataSocket.disconnectFromHost();
        // The wait is skipped when disconnectFromHost already finished the close.
        if (dataSocket.state() != QAbstractSocket::UnconnectedState)
            dataSocket.waitForDisconnected(kTestWaitMs);
        return control.reply();
    }

    // Works like store but for RETR and appends the received bytes to data, so callers pass an
    // empty buffer.
    QByteArray retrieve(FtpControl& control, const QByteArray& name, QByteArray& data)
    {
        const int dataPort = control.passive();
        const QByteArray first = control.command("RETR " + name);
        if (!first.startsWith("150"))
            return first;
        QTcpSocket dataSocket;
        if (!connectData(dataSocket, dataPort))
            return "no data connection";
        // Reads until the server closes the data connection at the end of the file, or until a
        // wait passes with nothing new; the read after the loop takes bytes that arrived together
        // with the close.
        while (dataSocket.state() == QAbstractSocket::ConnectedState &&
               dataSocket.waitForReadyRead(kTestWaitMs))
            data += dataSocket.readAll();
        data += dataSocket.readAll();
        return control.reply();
    }

    // A device's connection that gets the welcome and logs in, each reply within `waitMs`.
    bool promptLogIn(int waitMs)
    {
        // The four steps short-circuit: the first one that fails or takes longer than waitMs makes
        // the result false, and the connection closes when device leaves scope.
        FtpControl device;
        return device.open(m_nPort, waitMs) &&
               device.reply(waitMs) == "220 Welcome to Mini FtpServer..." &&
               device.command("USER dev", waitMs).startsWith("331") &&
               device.command("PASS pw-Secret-1", waitMs).startsWith("230");
    }

    // Joins every log file in QDir's listing order; cases only search this text, so the order of
    // lines does not matter.
    QByteArray logText()
    {
        QByteArray text;
        const QString folder = m_logs.filePath(QStringLiteral("Auto"));
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            text += fileContent(folder + QLatin1Char('/') + name);
        return text;
    }

    // Total size of the log files; a case compares it before and after to bound how much a flood
    // made the server log.
    qint64 logSize()
    {
        qint64 size = 0;
        const QString folder = m_logs.filePath(QStringLiteral("Auto"));
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
            size += file.size();
        return size;
    }

    // Merging stdout and stderr lets callers search error text in output. The result is -1 when
    // the client has not finished within kTestWaitMs, which also happens when it never started;
    // otherwise it is the exit code. output is filled only when given.
    int runClient(const QString& program, const QStringList& arguments,
                  QByteArray* output = nullptr)
    {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(program, arguments);
        if (!client.waitForFinished(kTestWaitMs))
            return -1;
        if (output)
            *output = client.readAll();
        return client.exitCode();
    }

private slots:
    // Runs once before all cases; the server is only started later, in init.
    void initTestCase()
    {
        QVERIFY(m_logs.isValid() && m_work.isValid());
        // Logs go to the temporary folder, so logText and logSize see only this run's files.
        CLogWriter::getInstance()->setLogRoot(m_logs.path(), LOG_PURGE_NONE);
        m_strRoot = m_work.filePath(QStringLiteral("store/ftp"));
        // Picked once; each init restarts the server on this same port.
        m_nPort = FtpControl::freePort();
        CFtpServer::getInstance()->setUserInfo("dev", "pw-Secret-1");
        // Registered before any start, so stores in every case reach onPicture.
        CFtpServer::getInstance()->setPictureCallback(&TestFtpServer::onPicture, nullptr);
    }

    // Every case starts with a fresh server and an empty root.
    void init()
    {
        // Removing the root first means no case sees files from the case before; if the server
        // does not create the root, the check below does.
        QDir(m_strRoot).removeRecursively();
        s_stored.clear();
        // 1 is the success result; other cases expect -3 for a port that is taken and -5 for a
        // refused root.
        QCOMPARE(
            CFtpServer::getInstance()->startServer("127.0.0.1", m_nPort, m_strRoot.toLocal8Bit()),
            1);
        // Ensures the root exists whether or not startServer created it.
        QVERIFY(QFileInfo(m_strRoot).isDir() || QDir().mkpath(m_strRoot));
    }

    // Runs once after all cases and tears down the singleton.
    void cleanupTestCase() { CFtpServer::destroyInstance(); }

    // Listening on port 0 gets a port chosen by the system and held by holder; asking the server
    // to bind that port must give -3.
    void startFailsOnAPortInUse()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        QCOMPARE(CFtpServer::getInstance()->startServer("127.0.0.1", holder.serverPort(),
                                                        m_strRoot.toLocal8Bit()),
                 -3);
    }

    // A root that another account could steer elsewhere is not served: through a link below a
    // folder everybody may write (that account could have made it), or in a folder where others
    // may rename what it holds; nor a sticky folder everybody may write, where others could have
    // put files of their own for a device to read or to store into.
    void rootsOthersCouldSteerAreNotServed_data()
    {
        // Each row is a path below m_work; the test body prepares the same three folders for every
        // row.
        QTest::addColumn<QString>("root");
        // The link sits in "shared", which gets mode 01777 below; it points to "target".
        QTest::newRow("through a link in a shared folder") << "shared/link/ftp";
        // "open" gets mode 0777 without the sticky bit, so any account may rename or remove what
        // it holds.
        QTest::newRow("in a folder others may rename in") << "open/ftp";
        QTest::newRow("a sticky shared folder itself") << "shared";
    }

    void rootsOthersCouldSteerAreNotServed()
    {
        QFETCH(QString, root);
        const QString target = m_work.filePath(QStringLiteral("target"));
        const QString shared = m_work.filePath(QStringLiteral("shared"));
        const QString open = m_work.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(target) && QDir().mkpath(shared) && QDir().mkpath(open));
        // 01777 means writable by everyone with the sticky bit; 0777 means writable by everyone
        // without it.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        // m_work keeps its contents across rows, so the previous row's link is removed first;
        // otherwise QFile::link would fail because the name already exists.
        QFile::remove(shared + QStringLiteral("/link")); // from the row before
        QVERIFY(QFile::link(target, shared + QStringLiteral("/link")));
        // The refused start must return -5, must leave no listener on the control port (the server
        // init started included), and must write nothing through the link into target.
        QCOMPARE(CFtpServer::getInstance()->startServer("127.0.0.1", m_nPort,
                                                        QFile::encodeName(m_work.filePath(root))),
                 -5);
        FtpControl control;
        QVERIFY(!control.open(m_nPort));
        QVERIFY(QDir(target).isEmpty());
    }

    // Each row gives the USER line, the PASS line and the reply expected to PASS.
    void logIn_data()
    {
        QTest::addColumn<QByteArray>("userLine");
        QTest::addColumn<QByteArray>("passLine");
        QTest::addColumn<QByteArray>("passReply");
        QTest::newRow("right") << QByteArray("USER dev") << QByteArray("PASS pw-Secret-1")
                               << QByteArray("230 User logged in, proceed.");
        QTest::newRow("lower-case command")
            << QByteArray("user dev") << QByteArray("pass pw-Secret-1")
            << QByteArray("230 User logged in, proceed.");
        QTest::newRow("wrong password") << QByteArray("USER dev") << QByteArray("PASS pw-secret-1")
                                        << QByteArray("530 Authentication failed.");
        QTest::newRow("wrong user") << QByteArray("USER Dev") << QByteArray("PASS pw-Secret-1")
                                    << QByteArray("530 Authentication failed.");
        // An empty user line skips the USER step, so PASS arrives with no user name given.
        QTest::newRow("no user") << QByteArray() << QByteArray("PASS pw-Secret-1")
                                 << QByteArray("530 Authentication failed.");
        QTest::newRow("XUSER is USER") << QByteArray("XUSER dev") << QByteArray("PASS pw-Secret-1")
                                       << QByteArray("530 Authentication failed.");
    }

    void logIn()
    {
        QFETCH(QByteArray, userLine);
        QFETCH(QByteArray, passLine);
        QFETCH(QByteArray, passReply);
        FtpControl control;
        QVERIFY(control.open(m_nPort));
        QCOMPARE(control.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        // Every non-empty user line must get 331, whatever the name, so a wrong name is not
        // revealed at USER and only the PASS reply tells the rows apart.
        if (!userLine.isEmpty())
            QCOMPARE(control.command(userLine), QByteArray("331 User name okay, need password."));
        QCOMPARE(control.command(passLine), passReply);
    }

    // Nothing but the log-in itself works before it.
    void commandsNeedALogIn()
    {
        FtpControl control;
        QVERIFY(control.open(m_nPort));
        // The welcome is read and dropped so the next reply read belongs to the first command.
        control.reply();
        // Each command gets the same 530 refusal before log-in, whatever its argument.
        for (const QByteArray line :
             {"PWD", "PASV", "STOR a.jpg", "RETR a.jpg", "CWD a", "MKD a", "SIZE a.jpg", "TYPE I"})
            QCOMPARE(control.command(line), QByteArray("530 Please log in with USER and PASS."));
        QCOMPARE(control.command("USER dev"), QByteArray("331 User name okay, need password."));
        // A failed PASS leaves the connection logged out, so the MKD that follows is refused and
        // must not create the folder.
        QCOMPARE(control.command("PASS nope"), QByteArray("530 Authentication failed."));
        QCOMPARE(control.command("MKD a"), QByteArray("530 Please log in with USER and PASS."));
        QVERIFY(!QFileInfo::exists(m_strRoot + QStringLiteral("/a")));
        // QUIT is still answered while logged out, and the server then closes the connection.
        QCOMPARE(control.command("QUIT"), QByteArray("221 Good bye."));
        QVERIFY(control.waitForClose());
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected");
        // Each of these commands gets one identical 500 reply, whether or not it has an argument.
        for (const char* unknown : {"LIST", "NLST", "CDUP", "NOOP", "SYST", "EPSV", "DELE a.jpg"})
            QTest::newRow(unknown)
                << QByteArray(unknown) << QByteArray("500 command not understand.");
        QTest::newRow("SIZE without argument")
            << QByteArray("SIZE") << QByteArray("501 Syntax error.");
        QTest::newRow("SIZE of nothing")
            << QByteArray("SIZE none.jpg") << QByteArray("550 Not a plain file.");
        // TYPE without an argument answers with A; the next row shows that a lower-case command
        // word is accepted.
        QTest::newRow("TYPE without argument")
            << QByteArray("TYPE") << QByteArray("200 Type set to A.");
        QTest::newRow("TYPE I") << QByteArray("type I") << QByteArray("200 Type set to I.");
        // REST takes only the offset 0; text that is not a number is read as 0 too, while 100 gets
        // 504.
        QTest::newRow("REST 0") << QByteArray("REST 0") << QByteArray("350 Restarting at <0>.");
        QTest::newRow("REST text") << QByteArray("REST x") << QByteArray("350 Restarting at <0>.");
        QTest::newRow("REST 100") << QByteArray("REST 100")
                                  << QByteArray("504 Reply marker must be 0.");
        // PORT is answered with 550, so data flows only over PASV.
        QTest::newRow("PORT") << QByteArray("PORT 127,0,0,1,4,1")
                              << QByteArray("550 Support PORT.");
        QTest::newRow("CWD without argument")
            << QByteArray("CWD") << QByteArray("550 No such directory.");
        QTest::newRow("MKD without argument")
            << QByteArray("MKD") << QByteArray("550 No such directory.");
        QTest::newRow("RETR of nothing")
            << QByteArray("RETR none.jpg") << QByteArray("550 No such file or directory.");
        // A fresh logged-in connection has no PASV port yet, so STOR gets 425.
        QTest::newRow("STOR without PASV")
            << QByteArray("STOR a.jpg") << QByteArray("425 Use PASV first.");
        // XMKD is handled as MKD and answers 250.
        QTest::newRow("MKD") << QByteArray("XMKD pics") << QByteArray("250 Directory created.");
    }

    // Each row runs on its own fresh logged-in connection, so no row inherits another's state.
    void replies()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);
        FtpControl control;
        openLoggedIn(control);
        QCOMPARE(control.command(line), expected);
    }

    void blankLinesAndOverlongLines()
    {
        FtpControl control;
        openLoggedIn(control);
        // A line without a word gets no reply: the next reply is the PWD's.
        control.socket().write("   \r\n");
        // PWD gives the root's full local path in quotes.
        QCOMPARE(control.command("PWD"),
                 "257 \"" + m_strRoot.toLocal8Bit() + "\" is current directory.");
        // A 9000-byte line is refused; the MKD calls that follow show the connection still works,
        // and a second MKD of the same name gets 550.
        QCOMPARE(control.command("STOR " + QByteArray(9000, 'a')),
                 QByteArray("500 Command line too long."));
        QCOMPARE(control.command("MKD sub"), QByteArray("250 Directory created."));
        QCOMPARE(control.command("MKD sub"), QByteArray("550 Already exists."));
    }

    // Every way out of the root gets the same reply as a missing target: "..", a drive name, a
    // backslash separator, an absolute local path, or a link inside the root that points outside
    // it.
    void pathsStayInsideTheRoot_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("CWD up") << QByteArray("CWD ../other")
                                << QByteArray("550 No such directory.");
        QTest::newRow("CWD up through a folder")
            << QByteArray("CWD a/../../other") << QByteArray("550 No such directory.");
        QTest::newRow("CWD drive")
            << QByteArray("CWD C:\\Windows") << QByteArray("550 No such directory.");
        QTest::newRow("CWD link") << QByteArray("CWD link") << QByteArray("550 No such directory.");
        QTest::newRow("MKD up") << QByteArray("MKD ../made")
                                << QByteArray("550 Cannot create directory.");
        QTest::newRow("MKD below link")
            << QByteArray("MKD link/made") << QByteArray("550 Cannot create directory.");
        // A backslash separator is checked like a slash, so "..\" cannot climb out of the root
        // either.
        QTest::newRow("STOR up") << QByteArray("STOR ..\\escape.jpg")
                                 << QByteArray("550 Permission denied.");
        QTest::newRow("STOR below link")
            << QByteArray("STOR link/escape.jpg") << QByteArray("550 Permission denied.");
        // "file-link" points to the existing outside secret and "new-link" to an outside file not
        // yet there; STOR must neither overwrite the first nor create the second.
        QTest::newRow("STOR onto a link")
            << QByteArray("STOR file-link") << QByteArray("550 Permission denied.");
        QTest::newRow("STOR onto a link to no file yet")
            << QByteArray("STOR new-link") << QByteArray("550 Permission denied.");
        // "pipe" is a FIFO made in the body; STOR to it is refused rather than written.
        QTest::newRow("STOR onto a pipe")
            << QByteArray("STOR pipe") << QByteArray("550 Permission denied.");
        QTest::newRow("RETR up") << QByteArray("RETR ../outside/secret.txt")
                                 << QByteArray("550 No such file or directory.");
        // The outside file's full local path is not taken as given and stays refused.
        QTest::newRow("RETR absolute")
            << QByteArray("RETR " + QFile::encodeName(m_work.filePath("outside/secret.txt")))
            << QByteArray("550 No such file or directory.");
        QTest::newRow("SIZE through link")
            << QByteArray("SIZE link/secret.txt") << QByteArray("550 Not a plain file.");
    }

    // Builds the outside folder with its secret, two links to it and one dangling link inside the
    // root, and a FIFO.
    void pathsStayInsideTheRoot()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);
        const QString outside = m_work.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QFile secret(outside + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret") == 6);
        secret.close();
        QVERIFY(QFile::link(outside, m_strRoot + QStringLiteral("/link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"),
                            m_strRoot + QStringLiteral("/file-link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/new.jpg"),
                            m_strRoot + QStringLiteral("/new-link")));
        QCOMPARE(::mkfifo(QFile::encodeName(m_strRoot + QStringLiteral("/pipe")).constData(), 0600),
                 0);

        FtpControl control;
        openLoggedIn(control);
        // A PASV port is opened first, so STOR and RETR rows reach the path checks instead of
        // stopping at 425.
        QVERIFY(control.passive() > 0);
        QCOMPARE(control.command(line), expected);
        // After each row the secret must be unchanged and alone in the outside folder, so nothing
        // was written through "new-link".
        QCOMPARE(fileContent(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("secret.txt")});
        QVERIFY(!QFileInfo::exists(m_work.filePath(QStringLiteral("other"))));
        // The root is store/ftp under m_work, so "MKD ../made" would have landed at store/made.
        QVERIFY(!QFileInfo::exists(m_work.filePath(QStringLiteral("store/made"))));
    }

    // Absolute names are the root's own: the full local path as PWD shows it, or a path from
    // the root as devices send it.
    void absoluteNames()
    {
        FtpControl control;
        openLoggedIn(control);
        // A leading slash names the root, not the host's "/". init left the root empty, yet CWD
        // answers 250.
        QCOMPARE(control.command("CWD /etc"), QByteArray("250 Command okay."));
        // PWD gives the root's path followed by /etc.
        QCOMPARE(control.command("PWD"),
                 "257 \"" + m_strRoot.toLocal8Bit() + "/etc\" is current directory.");
        // The full local path, as PWD prints it, is accepted too and maps to the same place
        // instead of being nested under the root a second time.
        QCOMPARE(control.command("CWD " + m_strRoot.toLocal8Bit() + "/DEV01_10.1.1.5/2024-01-02"),
                 QByteArray("250 Command okay."));
        // The STOR lands in the folder named by that CWD, below the root.
        QCOMPARE(store(control, "a.jpg", "jpeg"), QByteArray("226 Transfer complete."));
        QCOMPARE(fileContent(m_strRoot + QStringLiteral("/DEV01_10.1.1.5/2024-01-02/a.jpg")),
                 QByteArray("jpeg"));
        // Nothing is created at the host filesystem's top.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/DEV01_10.1.1.5")));
    }

    void storeAndRetrieve_data()
    {
        // The sizes cover empty, small, exactly 65536 bytes, one byte more, and several times
        // that, so each buffer-edge case of a transfer is checked.
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 1000;
        QTest::newRow("one block") << 65536;
        QTest::newRow("one block and a byte") << 65537;
        QTest::newRow("several blocks") << 300000;
    }

    // No case creates "pics", yet CWD into it answers 250 and the upload lands in it. The second
    // STOR to the same name must replace the first one's longer content exactly, and the empty row
    // must leave an empty file.
    void storeAndRetrieve()
    {
        QFETCH(int, size);
        FtpControl control;
        openLoggedIn(control);
        QCOMPARE(control.command("CWD pics"), QByteArray("250 Command okay."));
        const QByteArray data = pattern(size);
        QCOMPARE(store(control, "p 1.jpg", "old content that is replaced"),
                 QByteArray("226 Transfer complete."));
        QCOMPARE(store(control, "p 1.jpg", data), QByteArray("226 Transfer complete."));
        const QString path = m_strRoot + QStringLiteral("/pics/p 1.jpg");
        QCOMPARE(fileContent(path), data);
        // Both STORs report the same path, so it is counted twice; the list is polled rather than
        // checked once.
        QVERIFY(waitUntil([&] { return s_stored.count(path) == 2; }));

        // The empty row checks only the stored file. For the others, SIZE answers in the form "213
        // <n>", so 1000 gives "213 <1000>", and RETR must return the same bytes.
        if (size > 0) {
            QCOMPARE(control.command("SIZE p 1.jpg"), "213 <" + QByteArray::number(size) + ">");
            QByteArray back;
            QCOMPARE(retrieve(control, "p 1.jpg", back), QByteArray("226 Transfer complete."));
            QCOMPARE(back, data);
        }
    }

    // The data port of a session is for its own peer: a connection from another address is
    // dropped and the server goes on waiting for the right one.
    void dataConnectionOnlyFromThePeer()
    {
        FtpControl control;
        openLoggedIn(control);
        // One PASV port is opened and one STOR started; two clients then race for the same data
        // port.
        const int dataPort = control.passive();
        QVERIFY(dataPort > 0);
        QCOMPARE(control.command("STOR x.jpg"), QByteArray("150 Opening data connection."));
        QTcpSocket stranger;
        // Binds the client side to a second loopback address; the check below proves the bind took
        // effect, so the test is not run from the peer's own address by mistake.
        QVERIFY(connectData(stranger, dataPort, QHostAddress(QStringLiteral("127.0.0.2"))));
        QCOMPARE(stranger.localAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
        stranger.write("intruder");
        // The stranger's connection is closed by the server, either already or within the wait,
        // and its bytes must not reach the file.
        QVERIFY(stranger.state() == QAbstractSocket::UnconnectedState ||
                stranger.waitForDisconnected(kTestWaitMs));
        QTcpSocket peer;
        QVERIFY(connectData(peer, dataPort));
        peer.write("device");
        peer.disconnectFromHost();
        QVERIFY(peer.state() == QAbstractSocket::UnconnectedState ||
                peer.waitForDisconnected(kTestWaitMs));
        // The real peer's upload completes normally, and the file holds only its bytes.
        QCOMPARE(control.reply(), QByteArray("226 Transfer complete."));
        QCOMPARE(fileContent(m_strRoot + QStringLiteral("/x.jpg")), QByteArray("device"));
    }

    // Each session gets the lowest port from 12800 on that no session holds and no socket of
    // this machine uses.
    void dataPorts()
    {
        // nextFree skips ports that other sockets on this machine held when the snapshot was
        // taken.
        const QSet<int> inUse = localTcpPortsInUse();
        auto nextFree = [&inUse](int from) {
            while (inUse.contains(from))
                ++from;
            return from;
        };
        // If the first two ports from kFirstDataPort on are free, the first session gets
        // kFirstDataPort, holder takes the next one, and the second session must skip both.
        const int firstPort = nextFree(CFtpServer::kFirstDataPort);
        FtpControl first;
        openLoggedIn(first);
        QCOMPARE(first.passive(), firstPort);

        // "first" stays connected, so its port still counts as held while the second session asks.
        const int heldPort = nextFree(firstPort + 1);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, quint16(heldPort)));
        FtpControl second;
        openLoggedIn(second);
        QCOMPARE(second.passive(), nextFree(heldPort + 1));
    }

    // The reply names the address the client reached the server at: the one it can open the
    // data connection to.
    void passiveReplyNamesTheServersAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("127.0.0.2") << "127.0.0.2";
    }

    void passiveReplyNamesTheServersAddress()
    {
        QFETCH(QString, server);
        FtpControl control;
        // Connects to the server at the row's address; the 227 reply must name that same address,
        // so the client can reach the data port.
        QVERIFY(control.open(m_nPort, kTestWaitMs, QHostAddress(server)));
        QCOMPARE(control.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        QVERIFY(control.logIn("dev", "pw-Secret-1"));
        QVERIFY(control.passive() >= CFtpServer::kFirstDataPort);
        QCOMPARE(control.passiveAddress(), QHostAddress(server));
    }

    // An account left empty lets nobody in, not even with an empty log-in.
    void emptyAccountNeverLogsIn()
    {
        // The guard puts the usual account back even when a comparison below ends the case early.
        CFtpServer::getInstance()->setUserInfo("", "");
        const auto restore =
            qScopeGuard([] { CFtpServer::getInstance()->setUserInfo("dev", "pw-Secret-1"); });
        FtpControl control;
        QVERIFY(control.open(m_nPort));
        control.reply();
        // A bare USER still gets 331, a bare PASS is refused, and the connection stays logged out.
        QCOMPARE(control.command("USER"), QByteArray("331 User name okay, need password."));
        QCOMPARE(control.command("PASS"), QByteArray("530 Authentication failed."));
        QCOMPARE(control.command("MKD a"), QByteArray("530 Please log in with USER and PASS."));
    }

    // A control connection that says nothing for the idle time-out is closed, so idle strangers
    // cannot hold all 20 sessions.
    void idleConnectionsAreClosed()
    {
        // A 300 ms idle time-out; the client sends nothing after connecting, so the next reply
        // after the welcome is 421 and the server closes the connection.
        CFtpServer::getInstance()->setIdleTimeout(300);
        const auto restore = qScopeGuard(
            [] { CFtpServer::getInstance()->setIdleTimeout(CFtpServer::kDefaultIdleTimeoutMs); });
        FtpControl idle;
        QVERIFY(idle.open(m_nPort));
        QCOMPARE(idle.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        QCOMPARE(idle.reply(), QByteArray("421 Timeout."));
        QVERIFY(idle.waitForClose());
    }

    // Twenty sessions that logged in take every slot: a newcomer is refused at once, without a
    // welcome, and one that waited meanwhile is refused at its log-in; a session that ends makes
    // room.
    void twentySessionsAtMost()
    {
        // Same refusal text for the newcomer and for the waiting connection.
        const QByteArray refusal("421 Too many connections, closing control connection.");
        FtpControl waiting;
        // Opened before the sessions fill, so it holds a waiting place, not a session.
        QVERIFY(waiting.open(m_nPort));
        QCOMPARE(waiting.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        // Each control stays connected until the vector is destroyed at the end of the case.
        std::vector<std::unique_ptr<FtpControl>> sessions;
        // kMaxSessions logged-in sessions take every slot.
        for (int i = 0; i < CFtpServer::kMaxSessions; ++i) {
            sessions.push_back(std::make_unique<FtpControl>());
            openLoggedIn(*sessions.back());
        }
        FtpControl refused;
        QVERIFY(refused.open(m_nPort));
        // The newcomer gets the refusal instead of the welcome and is closed.
        QCOMPARE(refused.reply(), refusal);
        QVERIFY(refused.waitForClose());
        // The waiting connection still gets 331 for USER; only its PASS meets the full table and
        // is refused and closed.
        QCOMPARE(waiting.command("USER dev"), QByteArray("331 User name okay, need password."));
        QCOMPARE(waiting.command("PASS pw-Secret-1"), refusal);
        QVERIFY(waiting.waitForClose());

        // Ending one session frees a slot. The retry is polled because a fresh connection may
        // still be refused until the server has finished removing the old session.
        QCOMPARE(sessions.front()->command("QUIT"), QByteArray("221 Good bye."));
        QVERIFY(sessions.front()->waitForClose());
        QVERIFY(waitUntil([&] {
            FtpControl next;
            return next.open(m_nPort) && next.reply(2000).startsWith("220") &&
                   next.logIn("dev", "pw-Secret-1");
        }));
    }

    // Devices behind one address (a router's) that all upload at the same moment, as on an
    // alarm they share, are all welcomed and all log in: none is refused for the others' sake.
    void devicesBehindOneAddressAllGetIn()
    {
        // Every device binds the same local address.
        const QHostAddress router(QStringLiteral("127.0.0.20"));
        std::vector<std::unique_ptr<FtpControl>> devices;
        // Half of kMaxSessions connect before any welcome is read, so all of them are pending at
        // the same moment.
        for (int i = 0; i < CFtpServer::kMaxSessions / 2; ++i) {
            devices.push_back(std::make_unique<FtpControl>());
            QVERIFY(devices.back()->open(m_nPort, kTestWaitMs, QHostAddress::LocalHost, router));
        }
        for (const auto& device : devices) {
            QCOMPARE(device->reply(), QByteArray("220 Welcome to Mini FtpServer..."));
            QVERIFY(device->logIn("dev", "pw-Secret-1"));
        }
    }

    // One peer address holds only a few connections that have not logged in: more are refused
    // at once, while a device from elsewhere, or a connection of the same peer that logs in, is
    // not locked out.
    void strangersAreCappedPerPeer()
    {
        const QHostAddress stranger(QStringLiteral("127.0.0.30"));
        std::vector<std::unique_ptr<FtpControl>> held;
        // Fills the per-peer cap with welcomed connections that do not log in, all from one
        // address.
        for (int i = 0; i < CFtpServer::kMaxStrangersPerPeer; ++i) {
            held.push_back(std::make_unique<FtpControl>());
            QVERIFY(held.back()->open(m_nPort, kTestWaitMs, QHostAddress::LocalHost, stranger));
            QCOMPARE(held.back()->reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        }
        FtpControl refused;
        // One more connection from that address is refused at once with 421 and closed.
        QVERIFY(refused.open(m_nPort, kTestWaitMs, QHostAddress::LocalHost, stranger));
        QCOMPARE(refused.reply(),
                 QByteArray("421 Too many connections, closing control connection."));
        QVERIFY(refused.waitForClose());

        // A connection from another address is unaffected by that cap.
        FtpControl device;
        QVERIFY(device.open(m_nPort, kTestWaitMs, QHostAddress::LocalHost,
                            QHostAddress(QStringLiteral("127.0.0.31"))));
        QCOMPARE(device.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        QVERIFY(device.logIn("dev", "pw-Secret-1"));

        // Once one held connection logs in, it no longer counts against the cap, so the same
        // address is welcomed again.
        QVERIFY(held.front()->logIn("dev", "pw-Secret-1"));
        FtpControl next;
        QVERIFY(next.open(m_nPort, kTestWaitMs, QHostAddress::LocalHost, stranger));
        QCOMPARE(next.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
    }

    // Strangers from many addresses fill every place where connections wait for their log-in:
    // a device still gets in, taking the place of the stranger that waited longest (told so),
    // and uploads. Newcomers push out those that have said nothing first: a connection that
    // spoke stays while as many silent ones come after it, and none takes the device's session.
    void strangersFromManyAddressesLockNoDeviceOut()
    {
        const QByteArray welcome("220 Welcome to Mini FtpServer...");
        const QByteArray farewell("421 Too many connections, closing control connection.");
        // Number of places for connections that have not logged in yet.
        const int places = CFtpServer::waitingCapacity();
        std::vector<std::unique_ptr<FtpControl>> strangers;
        int opened = 0;
        const auto openStranger = [&] {
            // The address steps by one for every kMaxStrangersPerPeer connections, so no address
            // reaches its per-peer cap. If the cap were 3, connections 0 to 2 would share one
            // address and 3 to 5 the next.
            const quint32 address =
                0x7f000100 + quint32(opened++ / CFtpServer::kMaxStrangersPerPeer);
            strangers.push_back(std::make_unique<FtpControl>());
            return strangers.back()->open(m_nPort, kTestWaitMs, QHostAddress::LocalHost,
                                          QHostAddress(address)) &&
                   strangers.back()->reply() == welcome;
        };
        // All waiting places are now taken by silent strangers.
        for (int i = 0; i < places; ++i)
            QVERIFY(openStranger());
        // Stranger 1 speaks, so it no longer counts as silent.
        QCOMPARE(strangers[1]->command("USER someone"),
                 QByteArray("331 User name okay, need password."));

        FtpControl device;
        // The device still logs in; the oldest stranger, index 0, is told 421 and closed to make
        // room.
        openLoggedIn(device);
        QCOMPARE(strangers.front()->reply(), farewell);
        QVERIFY(strangers.front()->waitForClose());

        // Every silent stranger there was goes, oldest first; the one that spoke stays.
        // The device left a place free when it logged in.
        for (int i = 0; i < places; ++i) {
            QVERIFY(openStranger());
            if (i >= 1 && i + 1 < places)
                QCOMPARE(strangers[size_t(i) + 1]->reply(), farewell);
        }
        // Stranger 1 is still connected, because PASS gets an answer.
        QCOMPARE(strangers[1]->command("PASS wrong"), QByteArray("530 Authentication failed."));
        // The device's session survived the churn and uploads; a second device can still log in
        // and upload.
        QCOMPARE(store(device, "device.jpg", pattern(5000)), QByteArray("226 Transfer complete."));
        QCOMPARE(fileContent(m_strRoot + "/device.jpg"), pattern(5000));
        FtpControl second;
        openLoggedIn(second);
        QCOMPARE(store(second, "second.jpg", pattern(100)), QByteArray("226 Transfer complete."));
        // The server closes first: the strangers' many ports then do not linger closing, where
        // other tests running meanwhile look for free ones.
        CFtpServer::getInstance()->stopServer();
    }

    // Four processes open connections that never log in, from many loopback addresses, as fast
    // as they can: a device that logs in promptly is served during the flood and right after it.
    void aDeviceLogsInDuringAChurnOfStrangers()
    {
        constexpr int kPromptMs = 2000; // against waits of 10 s and more behind the flood
        // Each flood is a Python helper told the control port, a run of 6 seconds and a hold of
        // 500; it prints status lines the case waits on.
        std::vector<std::unique_ptr<ChildProcess>> floods;
        for (int i = 0; i < 4; ++i) {
            floods.push_back(std::make_unique<ChildProcess>());
            QVERIFY(floods.back()->start(TestPaths::python(),
                                         {TestPaths::fixture(QStringLiteral("ftp/churn.py")),
                                          "--port", QString::number(m_nPort), "--seconds", "6",
                                          "--hold", "500"}));
        }
        // Measuring starts only after every flood reports CHURNING, so the log-ins below happen
        // while all four run.
        for (const auto& flood : floods)
            QVERIFY(!flood->waitForLine(QStringLiteral("CHURNING")).isNull());

        // A log-in each time one of the floods, in turn, has opened another 200 connections.
        int during = 0;
        qint64 slowest = 0;
        // The floods are taken in turn. Log-in number during + 1 waits on flood during % 4, so
        // during = 5 waits on flood 1. The loop ends at the first flood whose output has ended.
        for (; !floods[size_t(during) % floods.size()]
                    ->waitForLine(QStringLiteral("OPENED"))
                    .isNull();
             ++during) {
            QElapsedTimer timer;
            timer.start();
            QVERIFY2(promptLogIn(kPromptMs),
                     qPrintable(QStringLiteral("log-in %1 of the flood").arg(during + 1)));
            slowest = qMax(slowest, timer.elapsed());
            // Checked on every pass, so the first log-in that reaches kPromptMs fails the case
            // with its time.
            QVERIFY2(slowest < kPromptMs, qPrintable(QString::number(slowest)));
        }
        // At least two log-ins must have happened during the flood.
        QVERIFY(during >= 2);
        qint64 opened = 0;
        for (const auto& flood : floods) {
            QVERIFY(flood->waitForExit());
            // Static so the pattern is compiled once; each flood's "CONNECTIONS n" count is added
            // up for the summary line.
            static const QRegularExpression count(QStringLiteral("CONNECTIONS (\\d+)"));
            opened +=
                count.match(QString::fromUtf8(flood->allStandardOutput())).captured(1).toLongLong();
        }
        qInfo() << "strangers' connections:" << opened << "device log-ins:" << during
                << "the slowest in ms:" << slowest;

        // After all floods have exited, a fresh device must be welcomed and logged in within
        // kPromptMs and must upload intact.
        QElapsedTimer timer;
        timer.start();
        FtpControl device;
        QVERIFY(device.open(m_nPort, kPromptMs));
        QCOMPARE(device.reply(kPromptMs), QByteArray("220 Welcome to Mini FtpServer..."));
        QVERIFY(device.logIn("dev", "pw-Secret-1"));
        QVERIFY2(timer.elapsed() < kPromptMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(store(device, "after.jpg", pattern(3000)), QByteArray("226 Transfer complete."));
        QCOMPARE(fileContent(m_strRoot + "/after.jpg"), pattern(3000));
    }

    // A connection that keeps talking but does not log in is closed at the log-in time-out;
    // one that logged in stays.
    void logInWithinTheTimeOut()
    {
        // A 500 ms log-in time-out; the guard restores the default even on an early return.
        CFtpServer::getInstance()->setLogInTimeout(500);
        const auto restore = qScopeGuard(
            [] { CFtpServer::getInstance()->setLogInTimeout(CFtpServer::kDefaultLogInTimeoutMs); });
        FtpControl device;
        // Logged in before the time-out matters, so this session must survive it.
        openLoggedIn(device);
        // Started before the connection, so the server's wait never began earlier.
        QElapsedTimer timer;
        timer.start();
        FtpControl talker;
        QVERIFY(talker.open(m_nPort));
        QCOMPARE(talker.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        QByteArray answer;
        // Repeats USER, which keeps the connection active, until a reply other than 331 comes. The
        // loop is bounded by kTestWaitMs, so a server that never times out fails the comparison
        // below.
        do
            answer = talker.command("USER someone");
        while (answer.startsWith("331") && timer.elapsed() < kTestWaitMs);
        QCOMPARE(answer, QByteArray("421 Timeout."));
        QVERIFY(talker.waitForClose());
        // 400 rather than 500 allows for the timer starting before the connection.
        QVERIFY(timer.elapsed() >= 400);
        // The logged-in session still answers after the talker was closed.
        QCOMPARE(device.command("TYPE I"), QByteArray("200 Type set to I."));
    }

    // Twenty peers that have not logged in send and never read their replies: each is dropped
    // once a reply cannot go at once, not held until the far log-in time-out, and a device then
    // uploads. What they made the server log stays small, however much they sent.
    void strangersThatNeverReadAreDropped()
    {
        // A ten-minute log-in time-out, so only the dropping of peers that do not read can end
        // them within the poll.
        CFtpServer::getInstance()->setLogInTimeout(10 * 60 * 1000);
        const auto restore = qScopeGuard(
            [] { CFtpServer::getInstance()->setLogInTimeout(CFtpServer::kDefaultLogInTimeoutMs); });
        const qint64 logBefore = logSize();
        // Each line is 5 + 8000 + 2 = 8007 bytes, so one round of 50 lines is 400,350 bytes; every
        // line asks for a reply that is never read.
        const QByteArray longLines = ("NOOP " + QByteArray(8000, 'x') + "\r\n").repeated(50);
        std::vector<std::unique_ptr<UnreadingPeer>> peers;
        for (int i = 0; i < CFtpServer::kMaxSessions; ++i) {
            peers.push_back(std::make_unique<UnreadingPeer>());
            // Each peer binds its own loopback address, counting up from one base, so the per-peer
            // cap does not refuse them.
            QVERIFY(peers.back()->open(m_nPort, QHostAddress(0x7f000002 + quint32(i))));
            QVERIFY(peers.back()->sendUntilStalled(longLines));
        }
        // All kMaxSessions peers must have been closed by the server.
        QVERIFY(waitUntil([&] {
            return std::all_of(peers.begin(), peers.end(),
                               [](const auto& peer) { return peer->closedByServer(); });
        }));

        FtpControl device;
        openLoggedIn(device);
        QCOMPARE(store(device, "after.jpg", pattern(1000)), QByteArray("226 Transfer complete."));
        QCOMPARE(fileContent(m_strRoot + "/after.jpg"), pattern(1000));
        // Growth of the log across the case must stay below 1 MiB, however much the peers sent.
        const qint64 logged = logSize() - logBefore;
        QVERIFY2(logged < 1024 * 1024, qPrintable(QString::number(logged)));
        // The log notes once that a peer that has not logged in has its further lines left out.
        QVERIFY(logText().contains("127.0.0.2 has not logged in: its further lines are left out"));
    }

    // Sessions that logged in and connections that wait for their log-in alike.
    void stopEndsEverySession()
    {
        FtpControl control;
        openLoggedIn(control);
        FtpControl waiting;
        QVERIFY(waiting.open(m_nPort));
        QCOMPARE(waiting.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        // 1 means stopped; both the logged-in session and the one still waiting for its log-in are
        // closed.
        QCOMPARE(CFtpServer::getInstance()->stopServer(), 1);
        QVERIFY(control.waitForClose());
        QVERIFY(waiting.waitForClose());
        FtpControl late;
        // After stopping, a new connection either fails within 2000 ms or is closed at once.
        QVERIFY(!late.open(m_nPort, 2000) || late.waitForClose());
    }

    void passwordsStayOutOfTheLog()
    {
        FtpControl control;
        openLoggedIn(control);
        // A second PASS after log-in is refused, and its text must not be logged either.
        QCOMPARE(control.command("PASS another-Secret"), QByteArray("530 Authentication failed."));
        control.command("QUIT");
        const QByteArray text = logText();
        // USER lines are logged as sent, while each PASS argument is masked.
        QVERIFY(text.contains("CMD ORDER: PASS ******"));
        QVERIFY(text.contains("CMD ORDER: USER dev"));
        QVERIFY(!text.contains("pw-Secret-1"));
        QVERIFY(!text.contains("another-Secret"));
    }

    void pythonFtplib()
    {
        // Writes a 150000-byte local file for the Python client to upload.
        const QString local = m_work.filePath(QStringLiteral("upload.jpg"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pattern(150000));
        file.close();
        const QString client = TestPaths::fixture(QStringLiteral("ftp/ftp_client.py"));
        // Shared arguments for a correct log-in; the upload and download calls append the command
        // and paths.
        const QStringList login{client,       "--port", QString::number(m_nPort),
                                "--user",     "dev",    "--password",
                                "pw-Secret-1"};
        QByteArray output;
        // The client uploads into a nested folder path below the root; the client prints OK and
        // exits with 0 on success.
        QCOMPARE(runClient(TestPaths::python(),
                           login + QStringList{"upload", local, "DEV01_10.1.1.5/2024-01-02/001",
                                               "10.1.1.5_01_20240102030405_001.jpg"},
                           &output),
                 0);
        QCOMPARE(output.trimmed(), QByteArray("OK"));
        const QString stored =
            m_strRoot + "/DEV01_10.1.1.5/2024-01-02/001/10.1.1.5_01_20240102030405_001.jpg";
        QCOMPARE(fileContent(stored), pattern(150000));
        // The server reports the stored file's full local path to the callback.
        QVERIFY(waitUntil([&] { return s_stored.contains(stored); }));

        const QString back = m_work.filePath(QStringLiteral("back.jpg"));
        // Downloads the same file to a new local file, which must match the bytes uploaded.
        QCOMPARE(runClient(TestPaths::python(),
                           login + QStringList{"download", "DEV01_10.1.1.5/2024-01-02/001",
                                               "10.1.1.5_01_20240102030405_001.jpg", back}),
                 0);
        QCOMPARE(fileContent(back), pattern(150000));

        // A wrong password makes the client exit with 1, and the 530 reply appears in its merged
        // output.
        QCOMPARE(runClient(TestPaths::python(),
                           {client, "--port", QString::number(m_nPort), "--user", "dev",
                            "--password", "wrong", "upload", local, "x", "y.jpg"},
                           &output),
                 1);
        QVERIFY(output.contains("530"));
    }

    void curl()
    {
        const QString local = m_work.filePath(QStringLiteral("curl.jpg"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pattern(70000));
        file.close();
        // The URL puts the file into nested folders below the root that do not yet exist.
        const QString url =
            QStringLiteral("ftp://127.0.0.1:%1/DEV02_10.1.1.6/2024-01-02/002/pic.jpg").arg(m_nPort);
        QByteArray output;
        // --disable-epsv makes curl use PASV, since the server answers EPSV with 500; -T uploads
        // the local file.
        QCOMPARE(runClient(QStringLiteral("curl"),
                           {"-sS", "--disable-epsv", "--user", "dev:pw-Secret-1", "-T", local, url},
                           &output),
                 0);
        // The upload lands in those nested folders below the root, although curl was given no
        // option to create folders.
        QCOMPARE(fileContent(m_strRoot + "/DEV02_10.1.1.6/2024-01-02/002/pic.jpg"), pattern(70000));

        const QString back = m_work.filePath(QStringLiteral("curl-back.jpg"));
        // -o downloads the same URL to a new local file, which must match the upload.
        QCOMPARE(runClient(QStringLiteral("curl"),
                           {"-sS", "--disable-epsv", "--user", "dev:pw-Secret-1", "-o", back, url},
                           &output),
                 0);
        QCOMPARE(fileContent(back), pattern(70000));
    }
};

// Out-of-class definition the static member needs.
QStringList TestFtpServer::s_stored;

// Runs the cases with a QCoreApplication and no GUI; including the moc output is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFtpServer)
#include "tst_ftpserver.moc"
