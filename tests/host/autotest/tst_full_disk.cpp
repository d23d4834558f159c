#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include "AutoTestHarness.h"
#include "FtpControl.h"
#include "MailPeer.h"
#include "ScreenAndSound.h"
#include "SmallDisk.h"
#include "common/JsonText.h"
#include "host/autotest/capture/AudioRecorderThread.h"
#include "host/autotest/capture/CAudioRecorder.h"
#include "host/autotest/capture/CScreenRecorder.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/autotest/mail/CMailPopServer.h"
#include "host/autotest/probe/StreamDetection.h"
#include "host/core/CHttpClient.h"
#include "host/core/CLogWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

// What the automatic tests write when the disk is full: a recording, a screenshot, a report,
// an upload, a mail, a package or a log line that cannot be written whole is answered as
// failed (or left out) and leaves no file, a report result that was refused is not kept, and
// nobody is told of a file that was not stored. The disk is a small file system of this
// test's own, filled up.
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

    // Uploads `local` with a real FTP client; its exit code, its output in `output`.
    static int upload(const QString& client, quint16 port, const QString& local,
                      const QString& folder, const QString& name, QByteArray& output)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (client == "curl")
            process.start("curl",
                          {"-sS", "--disable-epsv", "--user", "dev:pw-Secret-1", "-T", local,
                           QStringLiteral("ftp://127.0.0.1:%1/%2/%3").arg(port).arg(folder, name)});
        else
            process.start(TestPaths::python(),
                          {TestPaths::fixture("ftp/ftp_client.py"), "--port", QString::number(port),
                           "--user", "dev", "--password", "pw-Secret-1", "upload", local, folder,
                           name});
        if (!process.waitForFinished(kTestWaitMs))
            return -1;
        output = process.readAll();
        return process.exitCode();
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
        // On a busy machine the stop may be answered at its time limit, before the file's end.
        QVERIFY(recording->waitEnded(kTestWaitMs));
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

    // Samples the full disk refused leave a gap in the recording, also when the disk has room
    // again before the stop: there is no WAV then. The sound server's own pace tells when the
    // recorder has had samples to write.
    void audioGap()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "audio-gap"));
        CAudioRecorder recorder(disk.folder() + "/Temp.raw");
        const QString wav = m_dir.filePath("gap.wav");
        QVERIFY(recorder.startAudioRecord(wav));
        QAudioInput clock(QAudioDeviceInfo::defaultInputDevice(),
                          CAudioRecorder::requestedFormat());
        QBuffer heard;
        QVERIFY(heard.open(QIODevice::WriteOnly));
        clock.start(&heard);
        // Two seconds go beyond the recorder's write buffer and the last page of its file.
        const auto twoSecondsMore = [&] {
            const qint64 until = heard.size() + clock.format().bytesForDuration(2000000);
            return waitUntil([&] { return heard.size() >= until; });
        };
        QVERIFY(twoSecondsMore());
        QVERIFY(disk.fill());
        QVERIFY(twoSecondsMore());
        QVERIFY(QFile::remove(disk.folder() + "/filler"));
        QVERIFY(twoSecondsMore());
        clock.stop();

        QVERIFY(!recorder.stopAudioRecord());
        QVERIFY(!QFileInfo::exists(wav));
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

    // An upload the disk cannot take whole is answered 452 (curl and ftplib alike), leaves no
    // file and is no new picture for the picture-upload test; with room again the same upload
    // is stored and counted.
    void ftpUpload_data()
    {
        QTest::addColumn<QString>("client");
        QTest::newRow("curl") << "curl";
        QTest::newRow("ftplib") << "ftplib";
    }

    void ftpUpload()
    {
        QFETCH(QString, client);
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "ftp-" + client));
        const quint16 port = FtpControl::freePort();
        cftptest::destroyInstance();
        cftptest* tester = cftptest::getInstance();
        QCOMPARE(tester->startTest("dev", "pw-Secret-1", "127.0.0.1", port,
                                   m_dir.filePath("pictures-" + client), disk.folder() + "/ftp",
                                   "2024-01-02 03:04:00"),
                 int(cftptest::FTPTEST_OK));
        const QString local = m_dir.filePath("picture.jpg");
        QVERIFY(writeFile(local, QByteArray(75536, 'j')));
        const QString folder = "DEV01_10.1.1.5/2024-01-02/001";
        const QString name = "10.1.1.5_01_20240102030405_001.jpg";
        QVERIFY(QDir().mkpath(disk.folder() + "/ftp/" + folder));
        QVERIFY(disk.fill(69632)); // room for its first block and a part of its last only

        QByteArray output;
        QVERIFY(upload(client, port, local, folder, name, output) != 0);
        QVERIFY2(output.contains("452"), output.constData());
        QCoreApplication::processEvents(); // a picture announced would arrive now
        QCOMPARE(tester->checkPicture("10.1.1.5", "2024-01-02 03:05:00"),
                 int(cftptest::FTPTEST_NO_PICTURE));
        QCOMPARE(filesBelow(disk.folder()), QStringList());

        QVERIFY(QFile::remove(disk.folder() + "/filler"));
        QCOMPARE(upload(client, port, local, folder, name, output), 0);
        QVERIFY(waitUntil(
            [&] { return tester->checkPicture("10.1.1.5", "2024-01-02 03:05:00") == 1; }));
        QCOMPARE(readFile(disk.folder() + "/ftp/" + folder + "/" + name), readFile(local));
        cftptest::destroyInstance();
    }

    // A mail whose text cannot be stored whole is neither kept nor announced; an attachment
    // that cannot be is not kept, while its mail, stored whole, is.
    void mailStore()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "mail"));
        MailPeer mailbox;
        QVERIFY(mailbox.start("alarms", "mail-Secret"));
        const QString down = m_dir.filePath("mail-down");
        POP_SERVER_CFG cfg;
        cfg.port = mailbox.port();
        cfg.interval = 200;
        cfg.bDownload = 1;
        setCfgText(cfg.host, "127.0.0.1");
        setCfgText(cfg.user, "alarms");
        setCfgText(cfg.password, "mail-Secret");
        setCfgText(cfg.StorePath, QFile::encodeName(disk.folder() + "/store"));
        setCfgText(cfg.DownLoadPath, QFile::encodeName(down));
        setCfgText(cfg.IPCAddress, "10.1.1.5");
        AutoTestHarness harness; // the log of the test services
        CMailPopServer::destroyInstance();
        CMailPopServer* checker = CMailPopServer::getInstance();
        checker->setConfig(cfg, 0, this);
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        const QString logRoot = harness.path("Log");
        QVERIFY(waitUntil(
            [&] { return autoLog(logRoot).contains("Last Mail size: 0, Current Mail size: 0"); }));

        QVERIFY(disk.fill(8 * 1024)); // room for a mail's text, not for its attachment
        QCOMPARE(mailbox.deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5",
                                           "snap.jpg", QByteArray(20000, 'p'))),
                 1);
        QVERIFY(waitUntil([&] { return autoLog(logRoot).contains("snap.jpg could not be"); }));
        QCOMPARE(stored.size(), 1);
        const QString text = QStringLiteral("Motion Detect20240102030405.txt");
        QCOMPARE(filesBelow(disk.folder()), QStringList{text});
        QCOMPARE(filesBelow(down), QStringList{text});

        QVERIFY(disk.fill());
        QCOMPARE(mailbox.deliver(alarmMail("Video Loss", "2024-01-02 03:04:06", "10.1.1.5")), 2);
        QVERIFY(waitUntil([&] { return autoLog(logRoot).contains("Video Loss"); }));
        QCOMPARE(checker->stopMailCheck(), 0);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(filesBelow(disk.folder()), QStringList{text});
        QCOMPARE(filesBelow(down), QStringList{text});
        CMailPopServer::destroyInstance();
    }

    // A configuration package that cannot be written whole is answered 401033 and leaves none,
    // nor does it touch an earlier package of the same name (one of the same second).
    void configPackage()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "package"));
        AutoTestHarness harness;
        const QString video = m_dir.filePath("clip.h264");
        QByteArray noise(64 * 1024, Qt::Uninitialized); // does not pack smaller
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()),
                                      noise.size() / int(sizeof(quint32)));
        QVERIFY(writeFile(video, noise));
        const QByteArray request = QJsonDocument(QJsonObject{{"MainType", 301},
                                                             {"SubType", 22},
                                                             {"ExportDirectory", disk.folder()},
                                                             {"JsonConfigStr", "{\"Channel\":1}"},
                                                             {"LocalPlayBackVideoPath", video},
                                                             {"LocalUpgradeFilePath", ""}})
                                       .toJson(QJsonDocument::Compact);
        QStringList earlier;
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = 0; second <= 10; ++second) {
            earlier << now.addSecs(second).toString("'Custom_'yyyyMMddhhmmss'.zip'");
            QVERIFY(writeFile(disk.folder() + "/" + earlier.last(), "earlier"));
        }
        QVERIFY(disk.fill(16 * 1024));
        QJsonObject answer = harness.ask(request);
        QCOMPARE(answer.value("Ret").toInt(), 401033);
        QCOMPARE(answer.value("ExportPath").toString(), QString());
        QStringList left = filesBelow(disk.folder());
        left.sort();
        QCOMPARE(left, earlier);
        for (const QString& name : earlier)
            QCOMPARE(readFile(disk.folder() + "/" + name), QByteArray("earlier"));

        QVERIFY(QFile::remove(disk.folder() + "/filler"));
        answer = harness.ask(request);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QVERIFY(QFileInfo(answer.value("ExportPath").toString()).size() > 64 * 1024);
    }

    // The stream-detection settings are written whole or not at all: the tool never runs on
    // those of an earlier detection.
    void detectionSettings()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "detection"));
        const QString ini = disk.folder() + "/OprEn.ini";
        const QByteArray before = "[DevInfo]\nIP=10.0.0.9\n[Other]\nKeep=yes\n";
        QVERIFY(writeFile(ini, before));
        QVERIFY(disk.fill());
        Json::Value request;
        QVERIFY(JsonText::parseObject(
            R"({"DeviceIP":"127.0.0.1","Port":36100,"UserName":"admin","Password":"pw",
                "Encrypt":0,"EncryptKey":"k","RecordTime":5,"Stream":1,"CodeTypeEn":1,
                "CodeType":"H.264","FpsEn":1,"Fps":25,"ResolutionEn":0,"Width":352,
                "Height":288,"IFrameIntervalEn":1,"IFrameInterval":50,"VideoEn":1})",
            request));
        QVERIFY(!StreamDetection::writeSettings(ini, request));
        QCOMPARE(readFile(ini), before);
        Json::Value answer;
        StreamDetection::detect(disk.folder(), request, answer);
        QCOMPARE(answer["Ret"].asInt(), 401017);
    }

    // The device's password and stream key leave the settings after a run however full the
    // disk became while the tool ran, and only the owner ever reads them.
    void detectionSecrets()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "secrets"));
        const QString ini = disk.folder() + "/OprEn.ini";
        QVERIFY(writeFile(ini, "[Other]\nKeep=yes\n"));
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
        Json::Value request;
        QVERIFY(JsonText::parseObject(
            R"({"DeviceIP":"127.0.0.1","UserName":"admin","Password":"dev-Secret-7",
                "EncryptKey":"key-Secret-8","CodeType":"H.264","RecordTime":5})",
            request));
        QVERIFY(StreamDetection::writeSettings(ini, request));
        QCOMPARE(QFile::permissions(ini) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        QVERIFY(readFile(ini).contains("dev-Secret-7"));
        QVERIFY(disk.fill());

        QVERIFY(StreamDetection::clearSecrets(ini));
        const QByteArray after = readFile(ini);
        QVERIFY2(!after.contains("Secret"), after.constData());
        QVERIFY(after.contains("DevIP=127.0.0.1"));
        QVERIFY(after.contains("Keep=yes"));
    }

    // A log line the disk cannot take is left out whole, also when Sentamo ends meanwhile: no
    // line is cut for the next one to be glued to.
    void logLines()
    {
        SmallDisk disk;
        QVERIFY(mountDisk(disk, "log"));
        const QString settings = m_dir.filePath("no-settings.ini");
        const auto write = [&](const QString& message) {
            CLogWriter writer(settings);
            writer.setLogRoot(disk.folder(), LOG_PURGE_NONE);
            writer.writeLog(message, "Test::logLines", 0, LOG_FOLDER_AUTO);
        };
        write("first");
        QVERIFY(disk.fill());
        write(QString(10000, QLatin1Char('c'))); // more than the last block has room for
        QVERIFY(QFile::remove(disk.folder() + "/filler"));
        write("third");
        const QString folder = disk.folder() + "/Auto";
        const QStringList days = QDir(folder).entryList(QDir::Files);
        QCOMPARE(days.size(), 1);
        const QList<QByteArray> lines = readFile(folder + "/" + days.first()).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith("] first"));
        QVERIFY(lines.at(1).endsWith("] third"));
        QVERIFY(!lines.at(1).contains("ccc"));
        QVERIFY(lines.at(2).isEmpty());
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
