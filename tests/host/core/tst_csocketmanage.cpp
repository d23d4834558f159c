/*
 * Checks CSocketManage's shared registry and its static file helpers against real files in a
 * temporary folder. The registry is the single instance from getInstance, so its session counter
 * and socket table carry over between test functions, and the numbers expected here hold only in
 * this run order. Fixtures come from makeTree, from makeZip through Qt's private zip writer, and
 * from a Python script for entry names that must be stored exactly as given. Each unzip test
 * checks both the return value and what reached the disk.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <private/qzipwriter_p.h>

#include "host/core/CSocketManage.h"
#include "tests/support/TestPaths.h"

class TestCSocketManage : public QObject
{
    Q_OBJECT

private:
    // Every tree and archive is made under this folder, which is deleted with the test object, so
    // names must differ between tests and data rows.
    QTemporaryDir m_dir;

    QString makeTree(const QString& name)
    {
        const QString root = m_dir.filePath(name);
        // Builds nested, hidden and read-only entries so the removal tests cover each kind.
        QDir().mkpath(root + "/a/b");
        QDir().mkpath(root + "/.hidden");
        for (const char* file : {"/top.txt", "/a/one.txt", "/a/b/two.txt", "/.hidden/h"}) {
            QFile f(root + file);
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
        // A read-only file must still be removed, since removal depends on the folder's
        // permissions, not the file's.
        QFile::setPermissions(root + "/a/one.txt", QFile::ReadOwner); // read-only
        return root;
    }

    QString makeZip(const QString& name, const QList<QPair<QString, QByteArray>>& entries)
    {
        const QString path = m_dir.filePath(name);
        QZipWriter zip(path);
        for (const auto& entry : entries) {
            // A trailing slash marks a folder entry, as in the "web/" entry of the nested test.
            if (entry.first.endsWith('/'))
                zip.addDirectory(entry.first);
            else
                zip.addFile(entry.first, entry.second);
        }
        zip.close();
        return path;
    }

    // Python's zipfile stores names exactly as given, hostile ones included.
    QString makeRawZip(const QString& name, const QStringList& entryNames)
    {
        const QString path = m_dir.filePath(name);
        QProcess python;
        const QStringList arguments{"-c",
                                    "import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    for n in sys.argv[2:]: z.writestr(n, 'data')\n",
                                    path};
        // The entry names follow the archive path in sys.argv, so the script's sys.argv[2:] loop
        // writes each one with the content 'data'.
        python.start(TestPaths::python(), arguments + entryNames);
        python.waitForFinished(30000);
        // An empty path signals that Python failed; callers check for it before using the archive.
        return python.exitCode() == 0 ? path : QString();
    }

private slots:
    void sessionIdsAreShared()
    {
        CSocketManage* registry = CSocketManage::getInstance();
        // The counter starts at 1 and peek does not advance it, while take hands out the current
        // value and moves on by one.
        QCOMPARE(registry->peekNextSessionId(), 1);
        QCOMPARE(registry->takeNextSessionId(), 1);
        QCOMPARE(registry->peekNextSessionId(), 2);
        QCOMPARE(registry->takeNextSessionId(), 2);
    }

    void socketTableHoldsFour()
    {
        CSocketManage* registry = CSocketManage::getInstance();
        int out = 0;
        for (int socket = 10; socket < 14; ++socket) {
            // Each accepted socket returns 0 and echoes itself through out; sockets 10 to 13 fill
            // all four slots.
            QCOMPARE(registry->addSocket(socket, out), 0);
            QCOMPARE(out, socket);
        }
        // A fifth socket is refused with -1 and is then not found either.
        QCOMPARE(registry->addSocket(20, out), -1);
        QCOMPARE(registry->containsSocket(20, out), -1);
        QCOMPARE(registry->containsSocket(12, out), 0);
        QCOMPARE(out, 12);
        registry->removeSocket(12);
        // Removing a socket that was never added is harmless, and freeing 12 makes room for 20.
        registry->removeSocket(99);
        QCOMPARE(registry->addSocket(20, out), 0);
    }

    void removeDirContents_data()
    {
        QTest::addColumn<bool>("removeSelf");
        QTest::newRow("keep folders") << false;
        QTest::newRow("remove all") << true;
    }

    void removeDirContents()
    {
        QFETCH(bool, removeSelf);
        const QString root = makeTree(QStringLiteral("contents-%1").arg(removeSelf));
        // With removeSelf false, every file goes, hidden and read-only ones included, but the
        // folders, down to a/b, stay.
        QCOMPARE(CSocketManage::removeDirContents(root, removeSelf), 0);
        QCOMPARE(QDir(root).exists(), !removeSelf);
        if (!removeSelf) {
            QVERIFY(QDir(root + "/a/b").exists());
            QVERIFY(!QFile::exists(root + "/a/one.txt"));
            QVERIFY(!QFile::exists(root + "/.hidden/h"));
        }
        // A folder that does not exist is reported as -2 rather than treated as already empty.
        QCOMPARE(CSocketManage::removeDirContents(m_dir.filePath("missing"), true), -2);
    }

    void removeDirRecursivelyDoesNotFollowLinks()
    {
        const QString keep = makeTree(QStringLiteral("outside"));
        const QString root = makeTree(QStringLiteral("doomed"));
        // The link points at another tree; if removal followed it, keep's files would vanish too.
        QVERIFY(QFile::link(keep, root + "/a/link-to-outside"));
        QVERIFY(CSocketManage::removeDirRecursively(root));
        QVERIFY(!QDir(root).exists());
        QVERIFY(QFile::exists(keep + "/a/b/two.txt"));
        // A folder that never existed counts as removed.
        QVERIFY(CSocketManage::removeDirRecursively(m_dir.filePath("never-there")));
    }

    void unzipExtractsNestedEntries()
    {
        const QString zip = makeZip(
            "good.zip",
            {{"web/", {}}, {"web/index.html", "<html>"}, {"web/js/deep/app.js", "let a = 1;"}});
        const QString target = m_dir.filePath("unzipped");
        // The third argument caps the bytes written; 1024 is ample for these entries, and deep
        // folders are created as needed.
        QVERIFY(CSocketManage::unzipFile(zip, target, 1024));
        QFile file(target + "/web/js/deep/app.js");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("let a = 1;"));
    }

    // A package of more than 65,535 files carries its count in the zip64 end record: every
    // file is installed, the last one too.
    void unzipTakesEveryEntryOfAZip64Archive()
    {
        const QString zip = m_dir.filePath("many.zip");
        QProcess python;
        python.start(TestPaths::python(),
                     {TestPaths::fixture("firmware/make_zip.py"), "--many", "70001", zip});
        QVERIFY(python.waitForFinished(60000) && python.exitCode() == 0);
        const QString target = m_dir.filePath("many");
        // 70001 entries are more than the 65,535 an ordinary end record can count, and the 1 MiB
        // cap leaves room for all of them.
        QVERIFY(CSocketManage::unzipFile(zip, target, 1 << 20));
        QCOMPARE(QDir(target + "/many").entryList(QDir::Files).size(), 70001);
        // The last entry is named 70000 because names run from 0; its content equals its name.
        QFile last(target + "/many/70000");
        QVERIFY(last.open(QIODevice::ReadOnly));
        QCOMPARE(last.readAll(), QByteArray("70000"));
    }

    void unzipRefusesEntriesOutsideTheTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escaped.txt";
        QTest::newRow("nested parent") << "web/../../escaped.txt";
        QTest::newRow("absolute") << "/tmp/escaped.txt";
        QTest::newRow("backslash") << "..\\escaped.txt";
        QTest::newRow("drive") << "C:/escaped.txt";
    }

    void unzipRefusesEntriesOutsideTheTarget()
    {
        QFETCH(QString, name);
        const QString zip = makeRawZip("bad.zip", {"ok.txt", name});
        QVERIFY(!zip.isEmpty());
        const QString target =
            m_dir.filePath(QStringLiteral("hostile-%1/inner").arg(QTest::currentDataTag()));
        QVERIFY(!CSocketManage::unzipFile(zip, target, 1024));
        QVERIFY(!QFile::exists(QFileInfo(target).path() + "/escaped.txt"));
        QVERIFY(!QFile::exists("/tmp/escaped.txt"));
        // ok.txt comes before the hostile entry, so its absence shows every name is checked before
        // anything is written.
        QVERIFY(!QFile::exists(target + "/ok.txt")); // nothing written at all
    }

    void unzipStopsAtItsLimit()
    {
        // Three megabytes of zeros pack into a few kilobytes: a small bomb.
        const QByteArray zeros(1024 * 1024, '\0');
        const QString zip =
            makeZip("bomb.zip", {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}});
        QVERIFY(QFileInfo(zip).size() < 64 * 1024);
        const QString target = m_dir.filePath("bomb");
        // The cap of 2 MiB plus 100 bytes lets two files through but not the third, so the
        // extraction fails.
        QVERIFY(!CSocketManage::unzipFile(zip, target, 2 * zeros.size() + 100));
        qint64 written = 0;
        for (const QFileInfo& file : QDir(target).entryInfoList(QDir::Files))
            written += file.size();
        // Even when it fails, no more than the cap may have reached the disk.
        QVERIFY(written <= 2 * zeros.size() + 100);
        // A cap of exactly the 3 MiB total succeeds, so reaching the cap is allowed and only
        // passing it fails.
        QVERIFY(CSocketManage::unzipFile(zip, m_dir.filePath("whole"), 3 * zeros.size()));
    }

    void fileMd5Hex()
    {
        const QString path = m_dir.filePath("abc.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        file.close();
        QCOMPARE(CSocketManage::fileMd5Hex(path),
                 QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        // A file that cannot be read yields an empty string, not a hash.
        QCOMPARE(CSocketManage::fileMd5Hex(m_dir.filePath("none")), QString());
    }

    void ensurePathCreatesParents()
    {
        const QString path = m_dir.filePath("x/y/z");
        // The path is returned unchanged once it and its missing parents exist.
        QCOMPARE(CSocketManage::ensurePath(path), path);
        QVERIFY(QDir(path).exists());
    }
};

QTEST_GUILESS_MAIN(TestCSocketManage)
#include "tst_csocketmanage.moc"
