/*
 * Tests Fluxprobe in two ways. The first is in-process: a StreamExamination is fed key frames,
 * plain frames and audio frames, and judge compares them with a ProbeSettings to give a verdict
 * status and text. The second runs the built program against simulated devices. Each run reads an
 * INI file of device and encode keys, exits with the verdict status as its code and writes the
 * text back into the same file under Result/ErrorInfo. normalisedCodecName maps different
 * spellings of a codec to one name.
 */
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/ScratchBin.h"
#include "tools/Fluxprobe/StreamExamination.h"

// Fluxprobe, the stream-detection tool: how it judges what a stream showed, and the program
// itself against the simulated devices.
class TestFluxprobe : public QObject
{
    Q_OBJECT

private:
    // m_devices serves the simulated recorders from a fixture, m_bin holds the built program, and
    // m_dir holds the INI files, one per run.
    DeviceProgram m_devices;
    ScratchBin m_bin;
    QTemporaryDir m_dir;

    // Channel 0 of the recorder as the fixture describes it: H.264, 352x288, 25 fps, audio.
    static ProbeSettings channelZero()
    {
        // All six checks are switched on, so every field set below takes part in judge.
        ProbeSettings expected;
        expected.codeTypeEn = expected.fpsEn = expected.resolutionEn = true;
        expected.iFrameIntervalEn = expected.videoEn = expected.audioEn = true;
        expected.codeType = QStringLiteral("H.264");
        expected.fps = 25;
        expected.width = 352;
        expected.height = 288;
        expected.iFrameInterval = 25;
        return expected;
    }

    // Adds key frames at positions 0, 25 and 50 with 24 plain frames between each pair, so the key
    // frames are 25 frames apart, matching iFrameInterval. Audio is added on every fifth plain
    // frame, which gives 4 per second and 8 in all.
    static StreamExamination twoSecondsOfChannelZero()
    {
        StreamExamination seen;
        for (int second = 0; second < 2; ++second) {
            seen.addVideoKeyFrame(2, 25, 352, 288);
            for (int frame = 1; frame < 25; ++frame) {
                seen.addVideoFrame();
                if (frame % 5 == 0)
                    seen.addAudioFrame();
            }
        }
        // This third key frame closes the second group of 25 frames.
        seen.addVideoKeyFrame(2, 25, 352, 288);
        return seen;
    }

    QString writeIni(const QString& name, const QMap<QString, QVariant>& values)
    {
        const QString path = m_dir.filePath(name);
        QSettings ini(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            ini.setValue(it.key(), it.value());
        return path;
    }

private slots:
    void judge_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("all as expected") << "" << int(PROBE_OK) << "OK";
        // Each mismatch text reads "<field> <seen>, expected <wanted>". The seen codec shows as
        // H264 even though channelZero names it "H.264".
        QTest::newRow("codec") << "codec" << int(PROBE_CODEC) << "CodeType H264, expected HEVC";
        QTest::newRow("frame rate") << "fps" << int(PROBE_FRAME_RATE) << "Fps 25, expected 30";
        QTest::newRow("resolution")
            << "size" << int(PROBE_RESOLUTION) << "Resolution 352x288, expected 704x576";
        QTest::newRow("key frames")
            << "gop" << int(PROBE_IFRAME_INTERVAL) << "IFrameInterval 25, expected 50";
        QTest::newRow("unchecked values") << "unchecked" << int(PROBE_OK) << "OK";
    }

    void judge()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QString, text);
        ProbeSettings expected = channelZero();
        if (change == "codec")
            expected.codeType = QStringLiteral("HEVC");
        else if (change == "fps")
            expected.fps = 30;
        else if (change == "size")
            expected.width = 704, expected.height = 576;
        else if (change == "gop")
            expected.iFrameInterval = 50;
        else if (change == "unchecked") {
            // With these checks off, the wrong fps and codec are ignored. The key-frame, video and
            // audio checks are still on and still match, so the verdict is OK.
            expected.codeTypeEn = expected.fpsEn = expected.resolutionEn = false;
            expected.fps = 1;
            expected.codeType = QStringLiteral("MJPEG");
        }
        const ProbeVerdict verdict = twoSecondsOfChannelZero().judge(expected);
        QCOMPARE(int(verdict.status), status);
        QCOMPARE(verdict.text, text);
    }

    void nothingArrived()
    {
        StreamExamination none;
        // With no frames at all: expecting video gives NO_VIDEO, expecting only audio gives
        // NO_AUDIO, and expecting nothing gives OK.
        QCOMPARE(int(none.judge(channelZero()).status), int(PROBE_NO_VIDEO));
        ProbeSettings audioOnly;
        audioOnly.audioEn = true;
        QCOMPARE(int(none.judge(audioOnly).status), int(PROBE_NO_AUDIO));
        QCOMPARE(int(none.judge(ProbeSettings()).status), int(PROBE_OK));
    }

    void codecNames()
    {
        // Each string literal becomes a QString for the call. Dotted, dashed, lower-case and "AVC"
        // spellings all map to H264.
        for (const QString name : {"H.264", "h264", "AVC", "H-264"})
            QCOMPARE(normalisedCodecName(name), QStringLiteral("H264"));
        for (const QString name : {"H.265", "hevc", "H265"})
            QCOMPARE(normalisedCodecName(name), QStringLiteral("H265"));
    }

    // The real program against the simulated recorder, several runs side by side.
    void againstTheDevice()
    {
        QVERIFY(m_bin.isValid());
        QVERIFY(m_devices.start(QStringLiteral("recorder4.json")));
        const int port = m_devices.port(QStringLiteral("TSTREC0004"));
        // These device keys are shared by every run except "no settings", whose file holds no keys
        // at all.
        const QMap<QString, QVariant> device{
            {"DevInfo/DevIP", "127.0.0.1"}, {"DevInfo/Port", port},
            {"DevInfo/UserName", "admin"},  {"DevInfo/Password", "secret4"},
            {"DevInfo/RecordTime", 2},      {"DevInfo/Stream", 0}};
        QMap<QString, QVariant> all = device;
        all.insert({{"Encode/CodeTypeEn", 1},
                    {"Encode/CodeType", "H.264"},
                    {"Encode/FpsEn", 1},
                    {"Encode/Fps", 25},
                    {"Encode/ResolutionEn", 1},
                    {"Encode/Width", 352},
                    {"Encode/Height", 288},
                    {"Encode/VideoEn", 1},
                    {"Encode/AudioEn", 1}});
        QMap<QString, QVariant> wrongFps = all;
        wrongFps.insert("Encode/Fps", 30);
        QMap<QString, QVariant> silentChannel = device;
        // Channel 1 is expected to carry audio, and the run with it answers "No audio".
        silentChannel.insert({{"DevInfo/Channel", 1}, {"Encode/AudioEn", 1}});
        QMap<QString, QVariant> extraStream = device;
        // Channel 3's stream 1 is checked only for its 160x120 size and its codec, and it gives
        // OK.
        extraStream.insert({{"DevInfo/Channel", 3},
                            {"DevInfo/Stream", 1},
                            {"Encode/ResolutionEn", 1},
                            {"Encode/Width", 160},
                            {"Encode/Height", 120},
                            {"Encode/CodeTypeEn", 1},
                            {"Encode/CodeType", "H265"}});
        QMap<QString, QVariant> wrongPassword = all;
        wrongPassword.insert("DevInfo/Password", "nope");
        QMap<QString, QVariant> noDevice = all;
        // The port is changed to 1 to make this run fail to log in.
        noDevice.insert("DevInfo/Port", 1);

        const struct {
            const char* name;
            QMap<QString, QVariant> values;
            int status;
            QString errorInfo;
        } runs[] = {
            {"match", all, PROBE_OK, "OK"},
            {"frame rate", wrongFps, PROBE_FRAME_RATE, "Fps 25, expected 30"},
            {"no audio", silentChannel, PROBE_NO_AUDIO, "No audio"},
            {"extra stream", extraStream, PROBE_OK, "OK"},
            {"password", wrongPassword, PROBE_LOGIN_FAILED, "Login failed: -11301"},
            {"no device", noDevice, PROBE_LOGIN_FAILED, "Login failed: -10005"},
            {"no settings", {}, PROBE_BAD_SETTINGS, "DevInfo missing"},
        };
        std::vector<std::unique_ptr<QProcess>> tools;
        // Every process is started before any is waited on, so all runs go to the same simulated
        // device side by side.
        for (const auto& run : runs) {
            tools.push_back(std::make_unique<QProcess>());
            tools.back()->start(m_bin.filePath(QStringLiteral("Fluxprobe")),
                                {writeIni(QLatin1String(run.name) + ".ini", run.values)});
        }
        for (size_t i = 0; i < tools.size(); ++i) {
            const auto& run = runs[i];
            QVERIFY2(tools[i]->waitForFinished(kTestWaitMs), run.name);
            QCOMPARE(tools[i]->exitStatus(), QProcess::NormalExit);
            // The exit code carries the verdict status. On failure the message gives the run's
            // name and the code it actually returned.
            QVERIFY2(tools[i]->exitCode() == run.status,
                     qPrintable(QStringLiteral("%1: %2").arg(run.name).arg(tools[i]->exitCode())));
            // The program writes its verdict text back into the INI file it was given, so the same
            // path is read here.
            const QSettings ini(m_dir.filePath(QLatin1String(run.name) + ".ini"),
                                QSettings::IniFormat);
            QCOMPARE(ini.value("Result/ErrorInfo").toString(), run.errorInfo);
        }
    }
};

QTEST_GUILESS_MAIN(TestFluxprobe)
#include "tst_fluxprobe.moc"
