/*
 * Qt Test cases for CDataCenter and for parsePluginArguments. Each test that uses the data center
 * first releases the singleton and gets it again, so no state is left over from earlier rows. The
 * tests cover command-line parsing, mapping an OEM id to a code, reading SDK JSON into settings,
 * storing encode flags, and deleteDir. The SDK checks also count matching lines in m_log before
 * and after each call.
 */
#include <algorithm>

#include <QtTest>

#include "PluginTestLog.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/core/PluginArguments.h"

class TestDataCenter : public QObject
{
    Q_OBJECT

    PluginTestLog m_log;

    // Releasing before getInstance gives each caller a new instance instead of the settings left
    // by the previous row or test.
    CDataCenter* freshDataCenter()
    {
        CDataCenter::releaseInstance();
        return CDataCenter::getInstance();
    }

private slots:
    // An empty fatal means the command line must parse. Otherwise it holds the exact text of the
    // PluginArgumentError. Command lines shorter than four entries, the program name included,
    // fail on count before any value is checked.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<QString>("fatal");
        QTest::addColumn<int>("sessionId");
        QTest::newRow("program only") << QStringList{"Lorimex_x64"} << "plugin argc incorrect" << 0;
        QTest::newRow("two arguments")
            << QStringList{"Lorimex_x64", "1", "PluginServer"} << "plugin argc incorrect" << 0;
        QTest::newRow("id not a number") << QStringList{"Lorimex_x64", "12x", "PluginServer", "/w"}
                                         << "sessionID incorrect" << 0;
        QTest::newRow("empty server")
            << QStringList{"Lorimex_x64", "1", "", "/w"} << "serverName incorrect" << 0;
        QTest::newRow("three arguments")
            << QStringList{"Lorimex_x64", "4", "PluginServer", "/w"} << QString() << 4;
        QTest::newRow("negative id")
            << QStringList{"Lorimex_x64", "-3", "PluginServer", "/w", "0x1a", "/run/sdk"}
            << QString() << -3;
    }

    void arguments()
    {
        QFETCH(QStringList, argv);
        QFETCH(QString, fatal);
        QFETCH(int, sessionId);
        // bytes owns the encoded strings whose constData pointers are handed to the parser, so it
        // must outlive the parse call.
        QList<QByteArray> bytes;
        QVector<const char*> pointers;
        for (const QString& arg : argv)
            bytes << arg.toLocal8Bit();
        for (const QByteArray& arg : bytes)
            pointers << arg.constData();
        try {
            const PluginArguments parsed = parsePluginArguments(pointers.size(), pointers.data());
            // A row that expects an error and reaches this line fails, because parsing should have
            // thrown.
            QVERIFY2(fatal.isEmpty(), "accepted a bad command line");
            QCOMPARE(parsed.nSessionID, sessionId);
            QCOMPARE(parsed.strServerName, argv[2]);
            // argv.value returns an empty QString past the end, so an absent window handle or SDK
            // file must come back empty rather than fail.
            QCOMPARE(parsed.strWndHandle, argv.value(4));
            QCOMPARE(parsed.strSdkInfoFile, argv.value(5));
        } catch (const PluginArgumentError& error) {
            QCOMPARE(QString::fromLatin1(error.what()), fatal);
        }
    }

    // Only the exact upper-case ids O60 and O61 map to 1 and 2. Case differences and other ids
    // give 0.
    void oemCode_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("code");
        QTest::newRow("O60") << "O60" << 1;
        QTest::newRow("O61") << "O61" << 2;
        QTest::newRow("lower case") << "o60" << 0;
        QTest::newRow("other") << "O62" << 0;
    }

    void oemCode()
    {
        QFETCH(QString, id);
        QFETCH(int, code);
        QCOMPARE(CDataCenter::oemCodeFromId(id), code);
    }

    void sdkInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("oem");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("useAccount");
        QTest::addColumn<int>("userDataFlag");
        QTest::addColumn<QString>("line"); // a line the parse must log, if any

        // When the SDK JSON sets only OemID, the OEM code changes but no account or user data is
        // applied. A MainType other than 35 is ignored, as the next row shows.
        QTest::newRow("oem only") << R"({"MainType":35,"OemID":"O61"})" << 2 << false << false << 0
                                  << "InitSDKInfo end";
        QTest::newRow("other main type")
            << R"({"MainType":34,"OemID":"O60"})" << 0 << false << false << 0 << QString();
        // A non-empty AppSecret selects account mode. In the next row, an empty secret with
        // UserData switches to user data, with nFlag 1 and the type and len copied.
        QTest::newRow("account")
            << R"({"MainType":35,"Uuid":"u","AppKey":"k","AppSecret":"s","MoveCard":7})" << 0
            << true << true << 0 << "SetSDKInfo bUse:0 bAccountInfo:1";
        QTest::newRow("empty secret, user data")
            << R"({"MainType":35,"Uuid":"u","AppKey":"k","AppSecret":"","UserData":"ud","type":3,"len":2})"
            << 0 << true << false << 1 << "SetSDKInfo bUse:1 bAccountInfo:0";
        QTest::newRow("sub message")
            << R"({"MainType":35,"SubMsg":1,"OemID":"O60","Uuid":"u","AppKey":"k","AppSecret":"s"})"
            << 1 << false << false << 0 << "InitSDKInfo end";
        // A key with the wrong JSON type, such as a numeric Uuid, logs an error and leaves every
        // setting at its default.
        QTest::newRow("mistyped key") << R"({"MainType":35,"Uuid":5,"AppKey":"k","AppSecret":"s"})"
                                      << 0 << false << false << 0 << "something error happened";
        QTest::newRow("not json") << "{MainType:35" << 0 << false << false << 0
                                  << "InitSDKInfo end";
        // 64 characters is one past the 63 the secret field accepts, so the account is rejected.
        // The len row checks the same limit for user data.
        QTest::newRow("secret too long")
            << QStringLiteral(R"({"MainType":35,"Uuid":"u","AppKey":"k","AppSecret":"%1"})")
                   .arg(QString(64, 'a'))
            << 0 << false << false << 0 << "AppSecret longer than 63 characters";
        QTest::newRow("user data length past its field")
            << R"({"MainType":35,"UserData":"ud","len":64})" << 0 << false << false << 0
            << "len 64 outside 0 to 63";
    }

    void sdkInfo()
    {
        QFETCH(QString, text);
        QFETCH(int, oem);
        QFETCH(bool, applied);
        QFETCH(bool, useAccount);
        QFETCH(int, userDataFlag);
        QFETCH(QString, line);
        CDataCenter* center = freshDataCenter();
        // Counts are taken before the call because m_log keeps the lines of every earlier test, so
        // only the increase is checked.
        const int endLines = m_log.count(QStringLiteral("InitSDKInfo end"));
        const int lines = line.isEmpty() ? 0 : m_log.count(line);

        center->InitSDKInfo(text);

        QCOMPARE(center->oemCode(), oem);
        const SdkSettings& settings = center->sdkSettings();
        QCOMPARE(settings.bApplied, applied);
        QCOMPARE(settings.bUseAccount, useAccount);
        QCOMPARE(settings.userData.nFlag, userDataFlag);
        if (useAccount) {
            QCOMPARE(settings.account.AppSecret, "s");
            QCOMPARE(settings.account.MoveCard, 7);
        }
        if (userDataFlag) {
            QCOMPARE(settings.userData.szData, "ud");
            QCOMPARE(settings.userData.nType, 3);
            QCOMPARE(settings.userData.nLen, 2);
        }
        if (!line.isEmpty())
            QCOMPARE(m_log.count(line), lines + 1);
        // A row with no expected line must not log the end line either, so an ignored MainType
        // stops before the usual end message.
        if (line.isEmpty())
            QCOMPARE(m_log.count(QStringLiteral("InitSDKInfo end")), endLines);
    }

    void sdkSecretsStayOutOfTheLog()
    {
        freshDataCenter()->InitSDKInfo(
            R"({"MainType":35,"Uuid":"u","AppKey":"key123","AppSecret":"secret456"})");
        // The whole log collected so far is searched, so the key or secret must not appear in any
        // line, not only the latest one.
        const QString all = m_log.lines().join(QLatin1Char('\n'));
        QVERIFY(!all.contains(QStringLiteral("key123")));
        QVERIFY(!all.contains(QStringLiteral("secret456")));
    }

    void encodeFlags()
    {
        // A value-initialised array with index 3 and the last index, 127, set to 1, so that both
        // ends of the array are checked in the round trip.
        CDataCenter::EncodeFlags flags{};
        flags[3] = 1;
        flags[64 + 63] = 1;
        CDataCenter* center = freshDataCenter();
        // Nothing is known of any channel before the first store.
        const CDataCenter::EncodeFlags fresh = center->getEncodeFlags();
        QCOMPARE(std::count(fresh.begin(), fresh.end(), int(CDataCenter::ENCODE_UNKNOWN)), 128);
        center->setEncodeFlags(flags);
        QCOMPARE(center->getEncodeFlags(), flags);
    }

    // deleteDir returns -2 for a missing path. With false it removes files at every depth, hidden
    // and read-only ones included, but keeps the directories. With true it also removes the
    // directory itself.
    void deleteDir()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tree/sub/deeper")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("outside")));
        const auto write = [&](const QString& relative) {
            QFile file(root.filePath(relative));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        };
        write(QStringLiteral("tree/a.txt"));
        write(QStringLiteral("tree/.hidden"));
        write(QStringLiteral("tree/sub/deeper/b.txt"));
        write(QStringLiteral("outside/keep.txt"));
        // Making a.txt read-only checks that removal does not depend on the file being writable.
        QFile::setPermissions(root.filePath(QStringLiteral("tree/a.txt")), QFile::ReadOwner);
        // The link points outside the tree, so the check that keep.txt survives shows that
        // deletion removes the link without following it.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("outside")),
                            root.filePath(QStringLiteral("tree/sub/link"))));

        QCOMPARE(CDataCenter::deleteDir(root.filePath(QStringLiteral("missing")), true), -2);

        QCOMPARE(CDataCenter::deleteDir(root.filePath(QStringLiteral("tree")), false), 0);
        QDir tree(root.filePath(QStringLiteral("tree")));
        QVERIFY(tree.exists(QStringLiteral("sub/deeper")));
        QCOMPARE(tree.entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 0);
        QVERIFY(!QFileInfo::exists(tree.filePath(QStringLiteral("sub/link"))));
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("outside/keep.txt"))));

        QCOMPARE(CDataCenter::deleteDir(tree.path(), true), 0);
        QVERIFY(!tree.exists());
    }
};

QTEST_GUILESS_MAIN(TestDataCenter)
#include "tst_datacenter.moc"
