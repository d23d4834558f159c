/*
 * Checks how LocalSettings reads ClientCfg.ini and the tool version file from the program folder
 * and copies the values into LocalInfo's fixed-size fields. init gives each slot a fresh, empty
 * program folder, so every slot starts with no files, and writeFile and writeConfig write into
 * that slot's folder. Missing or empty folder keys are filled with defaults under the program
 * folder and written back, while keys in other sections are left as they were. Texts too long for
 * a field are cut.
 */
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include "PluginTestLog.h"
#include "plugin/media/LocalInfo.h"

// "ClientCfg.ini" and the version file in a scratch program folder.
class TestLocalInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_logFolder.isValid());
        // Logging is switched off into a folder of its own, apart from the program folder.
        PluginTestLog::switchOff(m_logFolder.path());
    }

    void init()
    {
        // reset deletes the previous slot's folder together with its files.
        m_appFolder.reset(new QTemporaryDir);
        QVERIFY(m_appFolder->isValid());
        LocalSettings::setApplicationFolder(m_appFolder->path());
    }

    void firstLoadWritesTheDefaultFolders()
    {
        LocalInfo info;
        // An empty style picks the version file without a prefix; none exists here, so the version
        // and the date stay empty.
        LocalSettings::loadLocalInfo(info, QString());

        const QDir app(m_appFolder->path());
        QCOMPARE(QString::fromLocal8Bit(info.CapPath), app.filePath("Device/Capture"));
        QCOMPARE(QString::fromLocal8Bit(info.RecPath), app.filePath("Device/Record"));
        QCOMPARE(QString::fromLocal8Bit(info.DownPath), app.filePath("Device/Download"));
        QCOMPARE(info.CaptureType, 0);
        QCOMPARE(info.RecordType, 0);
        QCOMPARE(info.ImageType, 0);
        QCOMPARE(info.VideoType, 0);
        QCOMPARE(info.ToolVersion[0], '\0');
        QCOMPARE(info.ToolDate[0], '\0');

        QSettings file(app.filePath("ClientCfg.ini"), QSettings::IniFormat);
        QCOMPARE(file.value("Path/CapPath").toString(), app.filePath("Device/Capture"));
        QCOMPARE(file.value("Path/RecPath").toString(), app.filePath("Device/Record"));
        QCOMPARE(file.value("Path/DownPath").toString(), app.filePath("Device/Download"));
    }

    void readsAndRepairsAnExistingFile()
    {
        // RecPath is present but empty and DownPath is missing: both come back as defaults and are
        // written into the file.
        writeConfig("[Path]\nCapPath=/data/shots\nRecPath=\n"
                    "[Info]\nCaptureType=3\nRecordType=2\nImageType=1\nVideoType=abc\n"
                    "[Enable]\nPrintLogEn=0\n");
        LocalInfo info;
        LocalSettings::readClientConfig(info);

        QCOMPARE(QByteArray(info.CapPath), QByteArray("/data/shots"));
        const QDir app(m_appFolder->path());
        QCOMPARE(QString::fromLocal8Bit(info.RecPath), app.filePath("Device/Record"));
        QCOMPARE(info.CaptureType, 3);
        QCOMPARE(info.RecordType, 2);
        QCOMPARE(info.ImageType, 1);
        QCOMPARE(info.VideoType, 0); // not a number

        QSettings file(app.filePath("ClientCfg.ini"), QSettings::IniFormat);
        QCOMPARE(file.value("Path/CapPath").toString(), QStringLiteral("/data/shots"));
        QCOMPARE(file.value("Path/RecPath").toString(), app.filePath("Device/Record"));
        QCOMPARE(file.value("Path/DownPath").toString(), app.filePath("Device/Download"));
        // Keys of other readers stay as they were.
        QCOMPARE(file.value("Enable/PrintLogEn").toString(), QStringLiteral("0"));
        QCOMPARE(file.value("Info/CaptureType").toInt(), 3);
    }

    void readFolderFillsOneDefault()
    {
        writeConfig("[Path]\nDownPath=/data/down\n");
        QCOMPARE(LocalSettings::readFolder(LocalSettings::kDownPathKey),
                 QStringLiteral("/data/down"));
        QCOMPARE(LocalSettings::readFolder(LocalSettings::kCapPathKey),
                 QDir(m_appFolder->path()).filePath("Device/Capture"));
    }

    void longFoldersAreCut()
    {
        // One slash and 300 letters make 301 characters, and RecPath keeps the first 259.
        const QString longFolder = QStringLiteral("/") + QString(300, QLatin1Char('r'));
        writeConfig("[Path]\nRecPath=" + longFolder.toUtf8() + "\n");
        LocalInfo info;
        LocalSettings::readClientConfig(info);
        QCOMPARE(qstrlen(info.RecPath), 259u);
        QCOMPARE(QByteArray(info.RecPath), longFolder.toLatin1().left(259));
    }

    void cutKeepsCharactersWhole()
    {
        if (QTextCodec::codecForLocale()->name() != "UTF-8")
            QSKIP("needs a UTF-8 locale");
        // Seven bytes of text fit alongside the terminator. "abcdef" is 6 bytes and é is two more,
        // ending at byte 8, so é and all that follows are dropped; "abcde" plus é is exactly 7
        // bytes and fits whole.
        char field[8];
        // "abcdef" then a two-byte character that would end one byte past the field.
        LocalSettings::copyText(field, sizeof field, QStringLiteral("abcdef\u00e9x"));
        QCOMPARE(QByteArray(field), QByteArray("abcdef"));
        LocalSettings::copyText(field, sizeof field, QStringLiteral("abcde\u00e9x"));
        QCOMPARE(QByteArray(field), QByteArray("abcde\xc3\xa9"));
    }

    void versionFileOfTheWebStyle_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no style") << ""
                                  << "3.1.0";
        // A style that has its own prefixed file reads that file; O2 has none and falls back to
        // the plain file.
        QTest::newRow("O10 has its own file") << "O10"
                                              << "10.0.0";
        QTest::newRow("O23 has its own file") << "O23"
                                              << "23.0.0";
        QTest::newRow("O2 has none") << "O2"
                                     << "3.1.0";
    }

    void versionFileOfTheWebStyle()
    {
        QFETCH(QString, style);
        QFETCH(QString, expected);
        writeFile("SentamoVersion.ini", "[Tool]\nversion=3.1.0\ndate=2024-05-06\n");
        writeFile("O10SentamoVersion.ini", "[Tool]\nversion=10.0.0\ndate=2024-01-10\n");
        writeFile("O23SentamoVersion.ini", "[Tool]\nversion=23.0.0\ndate=2024-01-23\n");
        LocalInfo info;
        LocalSettings::loadLocalInfo(info, style);
        QCOMPARE(QString::fromLocal8Bit(info.ToolVersion), expected);
        // Each file's date has 10 characters, whichever file was read.
        QVERIFY(qstrlen(info.ToolDate) == 10);
    }

    void longVersionDateIsCut()
    {
        // A 40-character date is cut to 31 characters.
        writeFile("SentamoVersion.ini", "[Tool]\nversion=1\ndate=" + QByteArray(40, '9') + "\n");
        LocalInfo info;
        LocalSettings::loadLocalInfo(info, QString());
        QCOMPARE(QByteArray(info.ToolDate), QByteArray(31, '9'));
    }

private:
    void writeFile(const QString& name, const QByteArray& text)
    {
        QFile file(QDir(m_appFolder->path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    void writeConfig(const QByteArray& text) { writeFile("ClientCfg.ini", text); }

    QTemporaryDir m_logFolder;
    // Replaced in init for every slot, while the log folder lasts for the whole run.
    QScopedPointer<QTemporaryDir> m_appFolder;
};

QTEST_MAIN(TestLocalInfo)
#include "tst_localinfo.moc"
