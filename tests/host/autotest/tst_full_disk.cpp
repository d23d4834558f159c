#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include "AutoTestHarness.h"
#include "ScreenAndSound.h"
#include "SmallDisk.h"
#include "host/autotest/capture/AudioRecorderThread.h"
#include "host/autotest/capture/CAudioRecorder.h"
#include "host/autotest/capture/CScreenRecorder.h"
#include "host/core/CHttpClient.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

// What the automatic tests write when the disk is full: a recording, a screenshot or a report
// that cannot be written whole is answered as failed and leaves no file, and a report result
// that was refused is not kept. The disk is a small file system of this test's own, filled up.
class TestFullDisk : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static constexpr qint64 kDiskBytes = 8 * 1024 * 1024;

    // The session's result root and report folder on `disk`.
    static void useDisk(AutoTestHarness& harness, const SmallDisk& disk)
    {
        QVERIFY(QDir().mkpath(disk.folder() + "/result"));
        QVERIFY(QDir().mkpath(disk.folder() + "/report"));
        harness.pluginAnswer(QStringLiteral(R"({"Msg":302,"SubMsg":3,"Ret":100,)"
                                            R"("ResultFilePath":"%1/result",)"
                                            R"("ExportTestResultPath":"%1/report"})")
                                 .arg(disk.folder())
                                 .toUtf8());
    }

    static QJsonObject capture(AutoTestHarness& harness, int subType)
    {
        return harness.ask(QStringLiteral(R"({"MainType":301,"SubType":%1,"Module":"Video",)"
                                          R"("Cases":"Live"})")
                               .arg(subType)
                               .toUtf8());
    }

    // A result whose line is longer than one block of the disk, so that it needs room that
    // a file's last block does not have.
    static QJsonObject result(AutoTestHarness& harness, const QString& cases)
    {
        return harness.ask(QStringLiteral(R"({"MainType":301,"SubType":9,"Module":"M",)"
                                          R"("Cases":"%1","CasesLevel":"High",)"
                                          R"("TestResult":"%2","SheetHead":["A","B"]})")
                               .arg(cases, QString(8192, QLatin1Char('p')))
                               .toUtf8());
    }

    static QJsonObject exportReport(AutoTestHarness& harness, int fileType, const QString& folder)
    {
        return harness.ask(QJsonDocument(QJsonObject{{"MainType", 301},
                                                     {"SubType", 16},
                                                     {"FileType", fileType},
                                                     {"FilePath", folder}})
                               .toJson(QJsonDocument::Compact));
    }

    static QStringList filesBelow(const QString& folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QFileInfo(it.next()).fileName();
        files.removeAll(QStringLiteral("filler"));
        return files;
    }

    bool mountDisk(SmallDisk& disk, const QString& name)
    {
        return disk.mount(m_dir.filePath(name), kDiskBytes);
    }

private slots:
    void screenRecording()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "screen"));
        AutoTestHarness harness;
        useDisk(harness, disk);
        QJsonObject answer = capture(harness, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bRecord").toBool(), true);
        CScreenRecorder* recorder = CScreenRecorder::getInstance();
        const std::shared_ptr<ScreenRecording> recording = recorder->current();
        QVERIFY(waitUntil([&] { return recording->encodedFrames() >= 3; }));
        QVERIFY(disk.fill());
        const int encoded = recording->encodedFrames();
        QVERIFY(waitUntil([&] { return recording->encodedFrames() >= encoded + 3; }));

        answer = capture(harness, 1);
        QCOMPARE(answer.value("Ret").toInt(), 401037);
        QCOMPARE(answer.value("bRecord").toBool(), false);
        QVERIFY(!answer.contains("ResultFilePath"));
        QCOMPARE(filesBelow(disk.folder()), QStringList());
        CScreenRecorder::destroyInstance();
    }

    void audioRecording()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "audio"));
        AutoTestHarness harness;
        useDisk(harness, disk);
        QJsonObject answer = capture(harness, 2);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        const QString samples = QCoreApplication::applicationDirPath() + "/Temp.raw";
        QVERIFY(waitUntil([&] { return QFileInfo(samples).size() > 16000; }));
        QVERIFY(disk.fill());

        answer = capture(harness, 2);
        QCOMPARE(answer.value("Ret").toInt(), 401022);
        QCOMPARE(answer.value("bAudioRecord").toBool(), false);
        QVERIFY(!answer.contains("ResultFilePath"));
        QCOMPARE(filesBelow(disk.folder()), QStringList());
        AudioRecorderThread::destroyInstance();
    }

    // A screenshot, a case file or a download that cannot be written whole is refused and
    // leaves no file.
    void caseFiles()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "case"));
        AutoTestHarness harness;
        useDisk(harness, disk);
        QVERIFY(QDir().mkpath(disk.folder() + "/result/Video/Live"));
        QVERIFY(disk.fill());
        QCOMPARE(capture(harness, 0).value("Ret").toInt(), 401010);
        QJsonObject answer = harness.ask(
            QStringLiteral(R"({"MainType":301,"SubType":6,"Module":"Video","Cases":"Live",)"
                           R"("FileName":"data.bin","BinaryData":"%1","Length":100})")
                .arg(QString(100, QLatin1Char('b')))
                .toUtf8());
        QCOMPARE(answer.value("Ret").toInt(), 401017);
        QCOMPARE(answer.value("ExportPath").toString(), QString());

        PythonPeer web;
        QVERIFY(web.start(TestPaths::fixture("http_peer.py"), {}));
        answer = harness.ask(
            QJsonDocument(
                QJsonObject{{"MainType", 301},
                            {"SubType", 23},
                            {"Module", "Video"},
                            {"Cases", "Live"},
                            {"URL", QStringLiteral("http://127.0.0.1:%1/text").arg(web.port())},
                            {"Timeout", 10000}})
                .toJson(QJsonDocument::Compact));
        QCOMPARE(answer.value("Ret").toInt(), 110000 + CHttpClient::CreateFileFailed);
        QCOMPARE(answer.value("Path").toString(), QString());
        QCOMPARE(filesBelow(disk.folder()), QStringList());
    }

    void wavFile()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "wav"));
        QVERIFY(disk.fill());
        const QString raw = m_dir.filePath("samples.raw");
        QVERIFY(writeFile(raw, QByteArray(64000, '\x11')));
        QCOMPARE(CAudioRecorder::writeWavFile(raw, disk.folder() + "/a.wav"), qint64(-2));
        QCOMPARE(filesBelow(disk.folder()), QStringList());
    }

    // A result that cannot be written is refused and forgotten; an export that cannot be
    // written leaves no file, nor does it spoil an earlier one.
    void reports()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "report"));
        AutoTestHarness harness;
        useDisk(harness, disk);
        QCOMPARE(result(harness, "Kept").value("Ret").toInt(), 100);
        const QString exports = disk.folder() + "/export";
        QCOMPARE(exportReport(harness, 1, exports).value("Ret").toInt(), 100);
        const QString csv = QDir(exports).filePath(QDir(exports).entryList(QDir::Files).first());
        const QByteArray earlier = readFile(csv);
        QVERIFY(earlier.contains("Kept"));
        QCOMPARE(result(harness, "Also").value("Ret").toInt(), 100);
        QVERIFY(disk.fill());

        QCOMPARE(result(harness, "Lost").value("Ret").toInt(), 401017);
        QCOMPARE(harness.state().m_vecTestResult.size(), 2);
        for (int fileType : {0, 1, 2, 3}) {
            const QJsonObject answer = exportReport(harness, fileType, exports);
            QVERIFY2(answer.value("Ret").toInt() != 100, qPrintable(QString::number(fileType)));
            QVERIFY(!answer.contains("FilePath"));
        }
        QCOMPARE(readFile(csv), earlier);
        QCOMPARE(QDir(exports).entryList(QDir::Files).size(), 1);

        QVERIFY(QFile::remove(disk.folder() + "/filler"));
        QCOMPARE(result(harness, "Later").value("Ret").toInt(), 100);
        const QJsonObject answer = exportReport(harness, 1, exports);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        const QByteArray written = readFile(answer.value("FilePath").toString());
        QVERIFY(written.contains("Kept") && written.contains("Also") && written.contains("Later"));
        QVERIFY(!written.contains("Lost"));
    }
};

int main(int argc, char** argv)
{
    if (!enterPrivateMounts()) {
        qCritical("no mount namespace of its own could be made for a small file system");
        return 1;
    }
    XvfbServer screen;
    PulseAudioServer sound;
    if (!startScreenAndSound(screen, sound))
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_full_disk.moc"
