// The simulated device program's own parts: device files, the clips it makes, the control
// interface.
#include <memory>
#include <vector>

#include <QtTest>

#include "DeviceProgram.h"
#include "platform/ostrel/device/DeviceFile.h"
#include "platform/ostrel/device/MediaLibrary.h"
#include "tests/support/ScratchBin.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

namespace {

// Writes the given bytes to a temporary file and loads that file by name through loadDeviceFile,
// so the refusal tests can give JSON inline. The temporary file is deleted when input goes out of
// scope on return. If the file cannot be opened, the function returns false and leaves error
// untouched.
bool loadText(const QByteArray& text, DeviceFile& file, QString& error)
{
    QTemporaryFile input;
    if (!input.open())
        return false;
    input.write(text);
    // Flushing is needed because loadDeviceFile reopens the file by its name and would not see
    // bytes still held in this object's buffer.
    input.flush();
    return loadDeviceFile(input.fileName(), file, error);
}

// NAL unit types of the parameter sets in an Annex B payload.
QSet<int> parameterSetsIn(const QByteArray& payload, VideoCodec codec)
{
    QSet<int> types;
    // Looks for every three-byte start code 00 00 01 and treats the next byte as the NAL header,
    // so a four-byte start code matches at its last three bytes. Types go into a set, so a
    // parameter set that appears twice in one payload counts once.
    for (int i = 0; i + 3 < payload.size(); ++i) {
        if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1)
            continue;
        const uchar header = uchar(payload[i + 3]);
        // For H.264 the type is the low five bits of the header; for H.265 it is six bits after a
        // one-bit shift. For example, H.264 header 0x67 gives 7 and H.265 header 0x40 gives 32.
        const int type = codec == VideoCodec::H264 ? header & 0x1F : (header >> 1) & 0x3F;
        // Only parameter-set types are kept: 7 and 8 (SPS, PPS) for H.264, and 32 to 34 (VPS, SPS,
        // PPS) for H.265. That is why the clip test expects two and three of them.
        if ((codec == VideoCodec::H264 && (type == 7 || type == 8)) ||
            (codec == VideoCodec::H265 && type >= 32 && type <= 34))
            types.insert(type);
    }
    return types;
}

} // namespace

class TestOstrelDevice : public QObject
{
    Q_OBJECT

private slots:
    // Loads the device file kept in the source tree and checks that it holds exactly one recorder
    // on the loopback address, with sixteen channels, type 1, a positive port and at least one
    // recording. If loading fails, the loader's error text is shown.
    void defaultDeviceFileIsASixteenChannelRecorder()
    {
        DeviceFile file;
        QString error;
        QVERIFY2(loadDeviceFile(TestPaths::sourceDir() +
                                    QStringLiteral("/platform/ostrel/device/OstrelDevice.json"),
                                file, error),
                 qPrintable(error));
        QCOMPARE(file.devices.size(), 1);
        const DeviceSpec& recorder = file.devices[0];
        QCOMPARE(recorder.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(recorder.channels.size(), 16);
        QCOMPARE(recorder.type, 1);
        QVERIFY(recorder.port > 0);
        QVERIFY(!recorder.recordings.isEmpty());
    }

    // Each row is one device file that the loader must refuse, from broken JSON to values outside
    // their allowed range.
    void invalidDeviceFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{devices");
        QTest::newRow("no device") << QByteArray("{\"devices\": []}");
        QTest::newRow("no serial") << QByteArray("{\"devices\": [{\"channelCount\": 1}]}");
        QTest::newRow("same serial twice")
            << QByteArray("{\"devices\": [{\"serial\": \"A\"}, {\"serial\": \"A\"}]}");
        QTest::newRow("unknown codec")
            << QByteArray("{\"devices\": [{\"serial\": \"A\", \"channels\": [{\"main\": "
                          "{\"codec\": \"vp9\"}}]}]}");
        QTest::newRow("odd width") << QByteArray(
            "{\"devices\": [{\"serial\": \"A\", \"channels\": [{\"main\": {\"width\": 351}}]}]}");
        // channelCount is 1 but the recording names channel 1, so channels are counted from 0 and
        // only channel 0 exists.
        QTest::newRow("recording of a missing channel")
            << QByteArray("{\"devices\": [{\"serial\": \"A\", \"channelCount\": 1, \"recordings\": "
                          "[{\"channel\": 1, \"name\": \"x\", \"begin\": \"2024-01-01 00:00:00\", "
                          "\"end\": \"2024-01-01 00:00:05\"}]}]}");
        // Begin and end are the same moment, so a recording of zero length is refused as well as
        // one that ends before it begins.
        QTest::newRow("recording that ends first")
            << QByteArray("{\"devices\": [{\"serial\": \"A\", \"channelCount\": 1, \"recordings\": "
                          "[{\"channel\": 0, \"name\": \"x\", \"begin\": \"2024-01-01 00:00:05\", "
                          "\"end\": \"2024-01-01 00:00:05\"}]}]}");
        // 70000 is above 65535, the largest TCP port.
        QTest::newRow("port out of range")
            << QByteArray("{\"devices\": [{\"serial\": \"A\", \"port\": 70000}]}");
    }

    // A refused file must make loading fail and must also leave a non-empty error message.
    void invalidDeviceFilesAreRefused()
    {
        QFETCH(QByteArray, text);
        DeviceFile file;
        QString error;
        QVERIFY(!loadText(text, file, error));
        QVERIFY(!error.isEmpty());
    }

    void clipsHaveAKeyFrameEverySecondWithItsParameterSets_data()
    {
        QTest::addColumn<int>("codec");
        QTest::newRow("H.264") << int(VideoCodec::H264);
        QTest::newRow("H.265") << int(VideoCodec::H265);
    }

    // Builds one 160x120 clip of the row's codec in a fresh cache, using the ffmpeg found on PATH,
    // then checks where the key frames fall and what each one carries.
    void clipsHaveAKeyFrameEverySecondWithItsParameterSets()
    {
        QFETCH(int, codec);
        QTemporaryDir cache;
        MediaLibrary media(cache.path(), QStandardPaths::findExecutable("ffmpeg"));
        ClipKey key;
        // The last value, 10, agrees with the frame rate the checks below assume: ten frames for
        // each clip second and a key frame every tenth frame.
        key.stream = {VideoCodec(codec), 160, 120, 10};
        key.colour = 5;
        QString error;
        // prepare takes the list of clip keys and the list {5}, which is the same colour that
        // picture(5) asks for at the end. If prepare fails, its error is printed.
        QVERIFY2(media.prepare({key}, {5}, error), qPrintable(error));
        const std::shared_ptr<const Clip> clip = media.clip(key);
        QVERIFY(clip);
        QCOMPARE(clip->frames.size(), 10 * MediaLibrary::kClipSeconds);
        const int parameterSets = VideoCodec(codec) == VideoCodec::H264 ? 2 : 3;
        for (int i = 0; i < clip->frames.size(); ++i) {
            // Key frames fall exactly on frames 0, 10, 20 and so on, which is one per second at
            // ten frames a second. No other frame may be a key frame.
            QCOMPARE(clip->frames[i].key, i % 10 == 0);
            // Each key frame must carry its full set of parameter sets in its own payload: two for
            // H.264, three for H.265.
            if (clip->frames[i].key)
                QCOMPARE(parameterSetsIn(clip->frames[i].payload, VideoCodec(codec)).size(),
                         parameterSets);
        }
        // The still picture for colour 5 is checked only by its first two bytes.
        QVERIFY(media.picture(5).startsWith("\xFF\xD8"));
    }

    void programsStartedTogetherMakeEachClipOnce()
    {
        // Tests start device programs side by side on a fresh build: they share one cache.
        QTemporaryDir folder;
        // The wrapper script appends one line to this file for each time ffmpeg runs.
        const QString calls = folder.filePath("ffmpeg.calls");
        const QString ffmpeg = folder.filePath("ffmpeg");
        QVERIFY(writeFile(folder.filePath("devices.json"),
                          R"({"devices": [{"serial": "A", "port": 0, "channels": [
                                {"main": {"codec": "h264", "width": 160, "height": 120, "fps": 10},
                                 "extra": {"codec": "h265", "width": 96, "height": 64, "fps": 5}}
                             ]}]})"));
        // The script appends the shell's process id to the calls file and then execs the real
        // ffmpeg with the same arguments. Every ffmpeg run started by any of the programs
        // therefore adds exactly one line.
        QVERIFY(writeFile(ffmpeg, "#!/bin/sh\necho \"$$\" >> '" + QFile::encodeName(calls) +
                                      "'\nexec '" +
                                      QFile::encodeName(QStandardPaths::findExecutable("ffmpeg")) +
                                      "' \"$@\"\n"));
        // Read and execute for the owner are enough for the shell to run the wrapper.
        QVERIFY(QFile::setPermissions(ffmpeg, QFile::ReadOwner | QFile::ExeOwner));

        ScratchBin bin;
        QVERIFY(bin.isValid());
        std::vector<std::unique_ptr<ChildProcess>> programs;
        // Four programs use the same devices file and the same cache folder and start one right
        // after another, so they compete to fill the cache.
        for (int i = 0; i < 4; ++i) {
            programs.push_back(std::make_unique<ChildProcess>());
            QVERIFY(programs.back()->start(bin.filePath("OstrelDevice"),
                                           {"--devices", folder.filePath("devices.json"),
                                            "--media-cache", folder.filePath("cache"), "--ffmpeg",
                                            ffmpeg, "--control-port", "0", "--cloud-port", "0",
                                            "--stop-with-parent"}));
        }
        // Each program must print READY. If one does not, its standard error becomes the failure
        // message.
        for (const auto& program : programs)
            QVERIFY2(!program->waitForLine("READY").isNull(), program->allStandardError());
        // The one channel in the devices file names two different streams, h264 160x120 and h265
        // 96x64. So exactly two ffmpeg runs are expected in total, however many programs started.
        QCOMPARE(readFile(calls).count('\n'), 2);
    }

    void controlCommandsAreChecked_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("devices") << QStringLiteral("devices") << true;
        QTest::newRow("unknown command") << QStringLiteral("explode TSTCAM0001") << false;
        QTest::newRow("unknown device") << QStringLiteral("drop NOSUCH") << false;
        QTest::newRow("alarm without status") << QStringLiteral("alarm TSTCAM0001 1 2") << false;
        QTest::newRow("code not a number") << QStringLiteral("login-error TSTCAM0001 x") << false;
        QTest::newRow("move to a foreign address")
            << QStringLiteral("move TSTCAM0001 192.0.2.1 0") << false;
        QTest::newRow("fail next request")
            << QStringLiteral("fail TSTCAM0001 getconfig -10009") << true;
        QTest::newRow("fail one channel's request")
            << QStringLiteral("fail TSTCAM0001 realplay -10009 1") << true;
        // A channel number below 0 is refused, while the same command without a channel is
        // accepted.
        QTest::newRow("fail a channel below 0")
            << QStringLiteral("fail TSTCAM0001 realplay -10009 -1") << false;
        QTest::newRow("answer a stream late")
            << QStringLiteral("answer-late TSTCAM0001 1 2") << true;
        // answer-late needs both numbers; with only one, the command is refused.
        QTest::newRow("answer late without a count")
            << QStringLiteral("answer-late TSTCAM0001 1") << false;
    }

    void controlCommandsAreChecked()
    {
        QFETCH(QString, command);
        QFETCH(bool, accepted);
        // The program is started only on the first row and kept in m_device for the rows after it.
        // A zero port for the camera serial is taken to mean it has not started yet.
        if (!m_device.port(QStringLiteral("TSTCAM0001")))
            QVERIFY(m_device.start(QStringLiteral("recorder4.json")));
        // A refused command comes back as a null string, so non-null means accepted.
        QCOMPARE(!m_device.control(command).isNull(), accepted);
    }

private:
    // Shared by every row of the data-driven test, so state that one command leaves in the program
    // carries into the later rows.
    DeviceProgram m_device;
};

QTEST_GUILESS_MAIN(TestOstrelDevice)
#include "tst_ostrel_device.moc"
