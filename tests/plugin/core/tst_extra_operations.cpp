// The test and production operations ("MainType" 302) without a device: the result folder,
// opening folders, leaving full screen, the local folders and the checks of the
// configuration-file operations before they reach a device.
#include <QtTest>

#include <cstring>

#include <sys/stat.h>

#include "DispatcherProbe.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"

namespace {

// Counts the key releases of one key that reach a widget.
class KeyReleaseSpy : public QObject
{
public:
    // The filter is installed for the spy's whole lifetime and only observes. It counts a release
    // only when both the key matches and no modifier is held.
    KeyReleaseSpy(QObject* target, int key) : m_nKey(key) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease &&
            static_cast<QKeyEvent*>(event)->key() == m_nKey &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier)
            ++count;
        // Returning false lets every event, counted or not, still reach the widget.
        return false;
    }

private:
    int m_nKey;
};

} // namespace

class TestExtraOperations : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<DispatcherProbe> m_pProbe;
    QByteArray m_path;

    QString appFolder() const { return m_root.filePath("x64"); }
    // The folder name comes from the device record set in initTestCase. The model "MNT/1" becomes
    // "MNT_1", with its separator replaced. The build date 2024, 7, 5 becomes "202475", with no
    // zero padding. The result is "x64/MNT_1_202475".
    QString resultFolder() const { return appFolder() + "/MNT_1_202475"; }

    QJsonObject ask(const QString& request) { return m_pProbe->answerTo(request); }

    QJsonObject ask302(int subType, const QString& keys = QString())
    {
        // MsgID repeats the SubType so each answer can be checked by it. For example, ask302(4,
        // "\"filePath\":\"/p\"") sends {"MainType":302,"SubType":4,"MsgID":4,"filePath":"/p"}.
        return ask(QStringLiteral(R"({"MainType":302,"SubType":%1,"MsgID":%1%2})")
                       .arg(subType)
                       .arg(keys.isEmpty() ? QString() : "," + keys));
    }

    // The folder opener appends one line per call to "opened". Before any call the file is
    // missing, the read yields nothing and the list is empty.
    QStringList openedFolders() const
    {
        QFile file(m_root.filePath("opened"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        // The device record is only touched on the dispatcher's worker thread, so it is filled in
        // through onWorker.
        m_pProbe = std::make_unique<DispatcherProbe>(appFolder());
        // The device the folder is named after: a model with a separator in it.
        m_pProbe->onWorker([this] {
            DEV_SESSION_INFO& device = m_pProbe->dispatcher()->deviceRecord();
            std::strcpy(device.szDevText1, "MNT/1");
            device.nBuildYear = 2024;
            device.nBuildMonth = 7;
            device.nBuildDay = 5;
        });
        // The desktop's folder opener, recording what it is asked to open; it stays while a
        // "hold" file exists, like a file manager that has not come up yet.
        QVERIFY(QDir().mkpath(m_root.filePath("tools")));
        const QByteArray root = m_root.path().toUtf8();
        QVERIFY(writeStandinProgram(m_root.filePath("tools/xdg-open"),
                                    "echo \"$1\" >> '" + root + "/opened'\n" + "while [ -e '" +
                                        root + "/hold' ]; do sleep 0.02; done\n"));
        m_path = qgetenv("PATH");
        // The tools folder goes first so this opener is found before any real one; cleanupTestCase
        // puts the old PATH back.
        qputenv("PATH", m_root.filePath("tools").toUtf8() + ":" + m_path);
    }

    void cleanupTestCase()
    {
        qputenv("PATH", m_path);
        m_pProbe.reset();
        PlayWidget::releaseInstance();
    }

    // Before any result folder there is none to report, and none is made.
    void localFoldersBeforeAResultFolder()
    {
        // Test slots run in declaration order, so this is the only request before any SubType 3.
        // The answer has no ResultFilePath key.
        QCOMPARE(ask302(18), (QJsonObject{{"Msg", 302},
                                          {"SubMsg", 18},
                                          {"MsgID", 18},
                                          {"RecPath", appFolder() + "/Device/Record"},
                                          {"CapPath", appFolder() + "/Device/Capture"},
                                          {"DownPath", appFolder() + "/Device/Download"},
                                          {"Ret", 100}}));
    }

    void resultFolderIsMadeAfresh()
    {
        // The first SubType 3 makes the folder. It reports it under two keys, and reports a host
        // address that must parse and be logged exactly once.
        const QJsonObject first = ask302(3);
        QCOMPARE(first.value("Ret"), QJsonValue(100));
        QCOMPARE(first.value("ResultFilePath").toString(), resultFolder());
        QCOMPARE(first.value("ExportTestResultPath").toString(), resultFolder());
        const QString address = first.value("HostIP").toString();
        QVERIFY(!QHostAddress(address).isNull());
        QCOMPARE(m_pProbe->log().count("Qt Get Host IP Address : " + address), 1);
        QVERIFY(QFileInfo(resultFolder()).isDir());

        // A nested file is planted; the second SubType 3 must leave the folder existing but empty,
        // so its old contents are removed.
        QVERIFY(QDir().mkpath(resultFolder() + "/Module/Case"));
        QFile old(resultFolder() + "/Module/Case/old.txt");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QCOMPARE(ask302(3).value("Ret"), QJsonValue(100));
        QVERIFY(QFileInfo(resultFolder()).isDir());
        QCOMPARE(QDir(resultFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());

        // It exists now: the local folders come without it.
        QVERIFY(!ask302(18).contains("ResultFilePath"));
    }

    // A result folder that is a link elsewhere: the link goes, what it points at stays.
    void resultFolderLinkIsNotFollowed()
    {
        QVERIFY(QDir(resultFolder()).removeRecursively());
        const QString elsewhere = m_root.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QFile kept(elsewhere + "/kept.txt");
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        // The result folder path becomes a symbolic link to "elsewhere", which holds kept.txt.
        QVERIFY(QFile::link(elsewhere, resultFolder()));

        QCOMPARE(ask302(3).value("Ret"), QJsonValue(100));
        QVERIFY(QFile::exists(elsewhere + "/kept.txt"));
        const QFileInfo made(resultFolder());
        QVERIFY(made.isDir() && !made.isSymLink());
    }

    void localFoldersMakeAMissingResultFolder()
    {
        // SubType 18 makes the result folder when it is missing, and only then adds ResultFilePath
        // to its answer.
        QVERIFY(QDir(resultFolder()).removeRecursively());
        const QJsonObject answer = ask302(18);
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        QCOMPARE(answer.value("ResultFilePath").toString(), resultFolder());
        QVERIFY(QFileInfo(resultFolder()).isDir());
    }

    void openFolders_data()
    {
        QTest::addColumn<QString>("paths");
        QTest::addColumn<int>("ret");
        QTest::addColumn<QStringList>("opened");

        const QString a = m_root.filePath("a");
        const QString b = m_root.filePath("b");
        // Paths in filePath are separated by '?'. Each row expects its listed folders to be opened
        // and the given Ret.
        QTest::newRow("two folders") << a + "?" + b << 100 << QStringList{a, b};
        QTest::newRow("a file opens its folder") << a + "/note.txt" << 100 << QStringList{a};
        // What is neither file nor folder is never handed to the opener, whose reading it
        // would hang on or whose program would run on it.
        QTest::newRow("a pipe opens its folder") << a + "/pipe" << 100 << QStringList{a};
        // The empty path after '?' makes the answer 401006, yet "a" before it is still opened.
        // Likewise in the "missing second" row, 401008 still opens the first folder.
        QTest::newRow("trailing separator") << a + "?" << 401006 << QStringList{a};
        QTest::newRow("empty") << QString() << 401006 << QStringList();
        QTest::newRow("missing second")
            << a + "?" + m_root.filePath("none") << 401008 << QStringList{a};
    }

    void openFolders()
    {
        QFETCH(QString, paths);
        QFETCH(int, ret);
        QFETCH(QStringList, opened);
        QVERIFY(QDir().mkpath(m_root.filePath("a")) && QDir().mkpath(m_root.filePath("b")));
        QFile note(m_root.filePath("a/note.txt"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.close();
        const QByteArray pipe = QFile::encodeName(m_root.filePath("a/pipe"));
        // The FIFO is made on the first row only; later rows find it and skip mkfifo.
        QVERIFY(QFileInfo::exists(m_root.filePath("a/pipe")) ||
                ::mkfifo(pipe.constData(), 0600) == 0);
        // Removing "opened" makes each row count only the openers it started itself.
        QFile::remove(m_root.filePath("opened"));

        QCOMPARE(ask302(4, QStringLiteral(R"("filePath":"%1")").arg(paths)),
                 (QJsonObject{{"Msg", 302}, {"SubMsg", 4}, {"MsgID", 4}, {"Ret", ret}}));
        // Openers are separate processes, so their lines appear some time after the answer;
        // waitUntil polls until the expected count is reached.
        QVERIFY(waitUntil([&] { return openedFolders().size() == opened.size(); }));
        // Each folder gets an opener of its own; they may finish in any order.
        QStringList seen = openedFolders();
        seen.sort();
        QCOMPARE(seen, opened);
    }

    // 300 paths in one request start no more openers than may run at once, each folder once;
    // while those run, many requests at once start none: one waits a while for a place, the
    // others are answered without waiting in turn.
    void openFoldersBounded()
    {
        QStringList paths;
        // There are 150 folders, each listed with and without a trailing slash, which gives 300
        // paths. Both spellings must count as one folder.
        for (int i = 0; i < 150; ++i) {
            const QString folder = m_root.filePath(QStringLiteral("many/%1").arg(i));
            QVERIFY(QDir().mkpath(folder));
            paths << folder << folder + "/";
        }
        // While "hold" exists every started opener keeps running, so each place it takes stays
        // taken.
        QFile hold(m_root.filePath("hold"));
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        QFile::remove(m_root.filePath("opened"));

        // Ret 401009 reports that not every folder could be opened.
        QCOMPARE(ask302(4, QStringLiteral(R"("filePath":"%1")").arg(paths.join('?'))).value("Ret"),
                 QJsonValue(401009));
        // Exactly the first 8 folders of the request are opened, which shows 8 openers running at
        // once.
        QVERIFY(waitUntil([&] { return openedFolders().size() == 8; }));
        QStringList seen = openedFolders();
        seen.sort();
        QStringList first;
        for (int i = 0; i < 8; ++i)
            first << m_root.filePath(QStringLiteral("many/%1").arg(i));
        first.sort();
        QCOMPARE(seen, first);

        const QString another = m_root.filePath("a");
        QVERIFY(QDir().mkpath(another));
        // Answers recorded before this point are skipped, so older answers with the same MsgID are
        // not matched.
        const int from = m_pProbe->messages().size();
        QElapsedTimer elapsed;
        elapsed.start();
        constexpr int kRequests = 10; // each waiting its 3 s in turn took 30 s
        for (int i = 0; i < kRequests; ++i)
            m_pProbe->request(
                QStringLiteral(R"({"MainType":302,"SubType":4,"MsgID":%1,"filePath":"%2"})")
                    .arg(100 + i)
                    .arg(another));
        for (int i = 0; i < kRequests; ++i)
            QCOMPARE(m_pProbe->answer(302, 100 + i, from).value("Ret"), QJsonValue(401009));
        // 12 s is far below the 30 s that ten requests would take if each waited its full 3 s in
        // turn.
        QVERIFY2(elapsed.elapsed() < 12000, qPrintable(QString::number(elapsed.elapsed())));
        // No further opener started while the 8 were held.
        QCOMPARE(openedFolders().size(), 8);

        // Once they have ended there is room again.
        QVERIFY(hold.remove());
        // Removing "hold" lets the running openers end. The request is retried until a place is
        // free and it succeeds, which adds the 9th line.
        QVERIFY(waitUntil([&] {
            return ask302(4, QStringLiteral(R"("filePath":"%1")").arg(another)).value("Ret") ==
                   QJsonValue(100);
        }));
        QVERIFY(waitUntil([&] { return openedFolders().size() == 9; }));
    }

    void openFoldersWithoutAnOpener()
    {
        const QByteArray path = qgetenv("PATH");
        // With PATH pointing at a folder that does not exist, no opener program can be found.
        qputenv("PATH", m_root.filePath("nothing-here").toUtf8());
        const QJsonObject answer = ask302(4, QStringLiteral(R"("filePath":"%1")").arg(appFolder()));
        // PATH is restored before the check, because a failing QCOMPARE returns at once and would
        // otherwise leave it broken for later tests.
        qputenv("PATH", path);
        QCOMPARE(answer.value("Ret"), QJsonValue(401009));
    }

    void openFoldersNeedsItsKey()
    {
        // Without filePath there is exactly one answer, with Ret 1016.
        QCOMPARE(
            m_pProbe->answersTo(R"({"MainType":302,"SubType":4,"MsgID":1})"),
            QList<QJsonObject>({jsonObject(R"({"Msg":302,"SubMsg":4,"MsgID":1,"Ret":1016})")}));
    }

    void leaveFullScreen()
    {
        // PlayWidget is reached through its process-wide instance. SubType 5 must make that widget
        // receive an unmodified Escape release.
        KeyReleaseSpy escape(PlayWidget::getInstance(), Qt::Key_Escape);
        QCOMPARE(ask302(5), (QJsonObject{{"Msg", 302}, {"SubMsg", 5}, {"MsgID", 5}, {"Ret", 100}}));
        QVERIFY(waitUntil([&] { return escape.count == 1; }));
    }

    // Sentamo acts on the end of a test; the plug-in only answers it. What it does not serve is
    // no success.
    void endOfTestAndUnknownOperations_data()
    {
        QTest::addColumn<int>("subType");
        QTest::addColumn<int>("ret");
        // SubType 17 is answered with 100; 6 and 99 are answered with 1020.
        QTest::newRow("17") << 17 << 100;
        QTest::newRow("6") << 6 << 1020;
        QTest::newRow("99") << 99 << 1020;
    }

    void endOfTestAndUnknownOperations()
    {
        QFETCH(int, subType);
        QFETCH(int, ret);
        QCOMPARE(
            ask302(subType),
            (QJsonObject{{"Msg", 302}, {"SubMsg", subType}, {"MsgID", subType}, {"Ret", ret}}));
    }

    void configurationFileChecks_data()
    {
        QTest::addColumn<int>("subType");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("ret");

        const QString file = m_root.filePath("config.bin");
        const QString caseKeys = R"("Module":"M","Cases":"C")";
        // Every SubType 7 row is rejected with 401015 before any file is read or written. This
        // covers a missing or empty name, a missing, negative or oversized length, a missing case,
        // and names that climb out of their folder.
        QTest::newRow("7 without a file name") << 7 << caseKeys + R"(,"Length":4)" << 401015;
        QTest::newRow("7 empty file name")
            << 7 << caseKeys + R"(,"FileName":"","Length":4)" << 401015;
        QTest::newRow("7 without a length") << 7 << caseKeys + R"(,"FileName":"x.bin")" << 401015;
        QTest::newRow("7 negative length")
            << 7 << caseKeys + R"(,"FileName":"x.bin","Length":-1)" << 401015;
        QTest::newRow("7 length beyond a configuration")
            << 7 << caseKeys + R"(,"FileName":"x.bin","Length":2147483647)" << 401015;
        QTest::newRow("7 without a case")
            << 7 << R"("Module":"M","FileName":"x","Length":4)" << 401015;
        QTest::newRow("7 file name leaving the case folder")
            << 7 << caseKeys + R"(,"FileName":"../../../x.bin","Length":4)" << 401015;
        QTest::newRow("7 module leaving the result folder")
            << 7 << R"("Module":"..","Cases":"..","FileName":"x.bin","Length":4)" << 401015;
        QTest::newRow("7 case with a separator")
            << 7 << R"("Module":"M","Cases":"a/../../b","FileName":"x.bin","Length":4)" << 401015;
        // For SubType 8 a missing FilePath gives 401015, while a path that is absent or is a
        // folder gives 401007.
        QTest::newRow("8 without a file") << 8 << caseKeys << 401015;
        QTest::newRow("8 module leaving the result folder")
            << 8 << QStringLiteral(R"("Module":"..","Cases":"C","FilePath":"%1")").arg(file)
            << 401015;
        QTest::newRow("8 missing file")
            << 8 << caseKeys + QStringLiteral(R"(,"FilePath":"%1.none")").arg(file) << 401007;
        QTest::newRow("8 a folder")
            << 8 << caseKeys + QStringLiteral(R"(,"FilePath":"%1")").arg(m_root.path()) << 401007;
    }

    void configurationFileChecks()
    {
        QFETCH(int, subType);
        QFETCH(QString, keys);
        QFETCH(int, ret);
        // This relies on localFoldersMakeAMissingResultFolder, declared earlier, having left the
        // result folder in place.
        QVERIFY(QFileInfo(resultFolder()).isDir());
        const QJsonObject answer = ask302(subType, keys);
        QCOMPARE(answer.value("Ret"), QJsonValue(ret));
        // SubType 7 reports ExportPath even when it fails, as an empty string.
        if (subType == 7)
            QCOMPARE(answer.value("ExportPath"), QJsonValue(""));
        // A rejected request must leave the result folder empty, and nothing named x.bin may
        // appear beside it.
        QCOMPARE(QDir(resultFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        QVERIFY(!QFile::exists(m_root.filePath("x.bin")));
    }

    // Without a device the library delivers nothing and takes nothing.
    void configurationWithoutADevice()
    {
        const QJsonObject read =
            ask302(7, R"("Module":"M","Cases":"C","FileName":"x.bin","Length":4)");
        // Without a device, a read (SubType 7) gives 401018 and an empty ExportPath.
        QCOMPARE(read.value("Ret"), QJsonValue(401018));
        QCOMPARE(read.value("ExportPath"), QJsonValue(""));

        QFile file(m_root.filePath("config.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Production]\n");
        file.close();
        const QJsonObject sent = ask302(
            8, QStringLiteral(R"("Module":"M","Cases":"C","FilePath":"%1")").arg(file.fileName()));
        // A send (SubType 8) gives 401019, and the library's own code in SDKRet is zero or below.
        QCOMPARE(sent.value("Ret"), QJsonValue(401019));
        QVERIFY(sent.value("SDKRet").toInt() <= 0);
    }

    void emptyConfigurationFile()
    {
        const QString empty = m_root.filePath("empty.bin");
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A zero-byte configuration file is answered with 401020.
        QCOMPARE(ask302(8, QStringLiteral(R"("Module":"M","Cases":"C","FilePath":"%1")").arg(empty))
                     .value("Ret"),
                 QJsonValue(401020));
    }

    void configurationNeedsTheResultFolder()
    {
        // This slot is declared last, so deleting the result folder affects no later test. Both
        // configuration operations then answer 401001.
        QVERIFY(QDir(resultFolder()).removeRecursively());
        QCOMPARE(
            ask302(7, R"("Module":"M","Cases":"C","FileName":"x.bin","Length":4)").value("Ret"),
            QJsonValue(401001));
        QCOMPARE(ask302(8, QStringLiteral(R"("Module":"M","Cases":"C","FilePath":"%1")")
                               .arg(m_root.filePath("config.bin")))
                     .value("Ret"),
                 QJsonValue(401001));
    }
};

QTEST_MAIN(TestExtraOperations)
#include "tst_extra_operations.moc"
