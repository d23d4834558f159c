#include <cmath>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include <QAudioFormat>
#include <QDataStream>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AutoTestHarness.h"
#include "ScreenAndSound.h"
#include "host/autotest/capture/AudioRecorderThread.h"
#include "host/autotest/capture/CAudioRecorder.h"
#include "host/autotest/capture/CScreenRecorder.h"
#include "host/core/CLogWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/x11/HangingDisplay.h"

// The screen recorder against an X display of the test's own and the audio recorder against a
// PulseAudio server of its own that plays a tone, both checked with ffprobe; and the recording
// requests of two browser sessions that share the recorders.
class TestRecorders : public QObject
{
    Q_OBJECT

private:
    // The requests record the whole 1920x1080 screen: on a busy machine its encoder may take
    // longer than the page's 3 s to finish the file.
    static constexpr int kBusyStopWaitMs = 20000;

    QTemporaryDir m_dir;

    static QJsonObject probe(const QString& path)
    {
        QProcess ffprobe;
        ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-count_packets", "-show_streams",
                                  "-show_format", "-of", "json", path});
        if (!ffprobe.waitForFinished(30000))
            return {};
        return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    }

    static QVariantMap params(const QString& path, int width = 320, int height = 240)
    {
        return {{"filePath", path}, {"width", width}, {"height", height}, {"fps", 24}};
    }

    static bool recordFrames(const std::shared_ptr<ScreenRecording>& recording, int frames)
    {
        return recording && waitUntil([&] { return recording->encodedFrames() >= frames; });
    }

    // A recorder's result, given later through a callback on this thread.
    class Outcome
    {
    public:
        CScreenRecorder::Result callback() const
        {
            return [value = m_value](bool bResult) { *value = bResult; };
        }
        bool given() const { return m_value->has_value(); }
        // Waits for it; false when it is false or none came.
        bool wait() const
        {
            return waitUntil([this] { return given(); }) && **m_value;
        }

    private:
        std::shared_ptr<std::optional<bool>> m_value = std::make_shared<std::optional<bool>>();
    };

    bool startRecording(CScreenRecorder& recorder)
    {
        const Outcome opened;
        return recorder.startScreenRecord(1, this, opened.callback()) && opened.wait();
    }

    bool stopRecording(CScreenRecorder& recorder)
    {
        const Outcome stopped;
        recorder.stopScreenRecord(this, stopped.callback());
        return stopped.wait();
    }

    struct Wav {
        quint16 tag = 0, channels = 0, align = 0, bits = 0;
        quint32 rate = 0, byteRate = 0, dataLength = 0;
        QByteArray samples;
    };

    static Wav readWav(const QByteArray& bytes)
    {
        Wav wav;
        QDataStream in(bytes.mid(20, 24));
        in.setByteOrder(QDataStream::LittleEndian);
        char skip[4];
        in >> wav.tag >> wav.channels >> wav.rate >> wav.byteRate >> wav.align >> wav.bits;
        in.readRawData(skip, 4);
        in >> wav.dataLength;
        wav.samples = bytes.mid(44);
        return wav;
    }

    // The tone's frequency in 16-bit signed samples of the first channel, as the header states
    // the rate and the channels: every rise through zero is one period.
    static double toneFrequency(const Wav& wav)
    {
        const int frameBytes = wav.align;
        const int frames = wav.samples.size() / frameBytes;
        int rises = 0;
        qint16 last = 0;
        for (int i = 0; i < frames; ++i) {
            const auto* bytes = reinterpret_cast<const uchar*>(wav.samples.constData()) +
                                size_t(i) * size_t(frameBytes);
            const qint16 sample = qint16(bytes[0] | (bytes[1] << 8));
            if (last < 0 && sample >= 0)
                ++rises;
            last = sample;
        }
        return rises / (double(frames) / wav.rate);
    }

    // A request of a session about the case folder Video/<cases>.
    static QJsonObject record(AutoTestHarness& harness, int subType, int session,
                              const QString& cases = QStringLiteral("Live"))
    {
        return harness.ask(
            QStringLiteral(R"({"MainType":301,"SubType":%1,"Module":"Video","Cases":"%2"})")
                .arg(subType)
                .arg(cases)
                .toUtf8(),
            session);
    }

private slots:
    void initTestCase()
    {
        CLogWriter::getInstance()->setLogRoot(m_dir.filePath("Log"), LOG_PURGE_NONE);
    }

    void encoderFollowsTheSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("codec");
        QTest::addColumn<qint64>("bitRate");
        QTest::newRow("mp4") << "a.mp4" << int(AV_CODEC_ID_H264) << qint64(1000000);
        QTest::newRow("MKV in capitals") << "a.MKV" << int(AV_CODEC_ID_H264) << qint64(1000000);
        QTest::newRow("mov") << "a.mov" << int(AV_CODEC_ID_H264) << qint64(1000000);
        QTest::newRow("avi") << "a.avi" << int(AV_CODEC_ID_MPEG4) << qint64(4096000);
        QTest::newRow("wmv") << "a.wmv" << int(AV_CODEC_ID_MSMPEG4V3) << qint64(4096000);
        QTest::newRow("flv") << "a.flv" << int(AV_CODEC_ID_FLV1) << qint64(4096000);
        QTest::newRow("other") << "a.webm" << int(AV_CODEC_ID_MPEG4) << qint64(4096000);
    }

    void encoderFollowsTheSuffix()
    {
        QFETCH(QString, name);
        QFETCH(int, codec);
        QFETCH(qint64, bitRate);
        CScreenRecorder recorder;
        recorder.setRecordParams(params("/tmp/" + name, 1920, 1080));
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        AVDictionary* options = nullptr;
        recorder.setEncoderParams(context, &options);
        QCOMPARE(int(context->codec_id), codec);
        QCOMPARE(qint64(context->bit_rate), bitRate);
        QCOMPARE(context->width, 1920);
        QCOMPARE(context->height, 1080);
        QCOMPARE(context->time_base.den, 24);
        const AVDictionaryEntry* preset = av_dict_get(options, "preset", nullptr, 0);
        QCOMPARE(preset != nullptr, codec == AV_CODEC_ID_H264);
        if (preset) {
            QCOMPARE(context->gop_size, 30);
            QCOMPARE(QByteArray(av_dict_get(options, "tune", nullptr, 0)->value),
                     QByteArray("zerolatency"));
        }
        av_dict_free(&options);
        avcodec_free_context(&context);
    }

    void recordsTheScreen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        QTest::newRow("mp4") << "screen.mp4"
                             << "h264";
        QTest::newRow("avi") << "screen.avi"
                             << "mpeg4";
    }

    void recordsTheScreen()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        const QString path = m_dir.filePath(name);
        CScreenRecorder recorder;
        recorder.setRecordParams(params(path));
        QVERIFY(startRecording(recorder));
        const std::shared_ptr<ScreenRecording> recording = recorder.current();
        QVERIFY(recordFrames(recording, 12));
        // A second start while recording is refused and changes nothing.
        QVERIFY(!recorder.startScreenRecord(2, this, {}));
        QVERIFY(recorder.isRecordingFor(1));
        QVERIFY(stopRecording(recorder));
        // Every frame the capture queued was encoded before the file was closed.
        QCOMPARE(recording->encodedFrames(), recording->capturedFrames());

        const QJsonObject info = probe(path);
        const QJsonObject stream = info.value("streams").toArray().at(0).toObject();
        QCOMPARE(stream.value("codec_name").toString(), codec);
        QCOMPARE(stream.value("width").toInt(), 320);
        QCOMPARE(stream.value("height").toInt(), 240);
        QCOMPARE(stream.value("pix_fmt").toString(), QStringLiteral("yuv420p"));
        QCOMPARE(stream.value("nb_read_packets").toString().toInt(), recording->encodedFrames());
        QVERIFY(stream.value("nb_read_frames").toString().toInt() > 0);

        // The next recording goes to a new file with the same recorder.
        const QString second = m_dir.filePath("second-" + name);
        recorder.setRecordParams(params(second));
        QVERIFY(startRecording(recorder));
        QVERIFY(recordFrames(recorder.current(), 3));
        QVERIFY(stopRecording(recorder));
        QVERIFY(probe(second).value("streams").toArray().size() == 1);
    }

    // A recording that cannot open its screen or its file does not start, and says so.
    void failedOpensFailTheStart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("unwritable file") << "missing/folder/screen.mp4" << QByteArray();
        QTest::newRow("no display") << "screen-nowhere.mp4" << QByteArray(":77");
    }

    void failedOpensFailTheStart()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, display);
        const QByteArray ownDisplay = qgetenv("DISPLAY");
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
        CScreenRecorder recorder;
        recorder.setRecordParams(params(m_dir.filePath(path)));
        const Outcome opened;
        QVERIFY(recorder.startScreenRecord(1, this, opened.callback()));
        qputenv("DISPLAY", ownDisplay); // the start has taken the display it records
        QVERIFY(!opened.wait());
        QVERIFY(!recorder.isRecording());
        QVERIFY(!stopRecording(recorder)); // nothing runs
        QVERIFY(!QFileInfo::exists(m_dir.filePath("missing")));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(path)));

        // The next recording of the same recorder starts.
        recorder.setRecordParams(params(m_dir.filePath("after-failure.mp4")));
        QVERIFY(startRecording(recorder));
        QVERIFY(stopRecording(recorder));
    }

    // A link or a pipe that someone put under the recording's name is neither followed nor
    // waited on: the start fails at once (a pipe held the open until the open wait was over),
    // and the file the link names stays as it was.
    void recordingTakesNoForeignFile_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("link") << false;
        QTest::newRow("pipe") << true;
    }

    void recordingTakesNoForeignFile()
    {
        QFETCH(bool, pipe);
        const QString outside = m_dir.filePath("outside-screen.txt");
        QVERIFY(writeFile(outside, "untouched"));
        const QString path = m_dir.filePath(pipe ? "pipe.mp4" : "link.mp4");
        QVERIFY(pipe ? ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0
                     : QFile::link(outside, path));
        CScreenRecorder recorder;
        recorder.setRecordParams(params(path));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!startRecording(recorder));
        QVERIFY2(timer.elapsed() < CScreenRecorder::kOpenWaitMs / 3,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(readFile(outside), QByteArray("untouched"));
        QVERIFY(QFileInfo(path).isSymLink() != pipe); // left where it was
    }

    // A display that accepts the connection and never answers: the start returns at once, its
    // result is a failure once the open wait is over, and the next start on a working display
    // records while the first open still hangs. A start on the hanging display meanwhile is
    // refused at once and waits on no thread of its own; once the display answers, the open
    // left behind gives up what it made and a start there records.
    void hangingDisplayFailsOnlyItsStart()
    {
        HangingDisplay hanging;
        QVERIFY(hanging.start());
        CScreenRecorder recorder;
        // Far beyond the bound below: a start that waited for the open would take all of it.
        recorder.setOpenWait(3000);
        const QString lost = m_dir.filePath("hanging.mp4");
        recorder.setRecordParams(params(lost));
        const QByteArray ownDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", hanging.display().toLocal8Bit());
        QElapsedTimer timer;
        timer.start();
        const Outcome opened;
        const bool asked = recorder.startScreenRecord(1, this, opened.callback());
        const qint64 elapsed = timer.elapsed();
        qputenv("DISPLAY", ownDisplay);
        QVERIFY(asked);
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        QVERIFY(!opened.given());
        QVERIFY(!opened.wait());
        QVERIFY(!recorder.isRecording());
        QVERIFY(!QFileInfo::exists(lost));

        const QString video = m_dir.filePath("after-hanging.mp4");
        recorder.setRecordParams(params(video));
        QVERIFY(startRecording(recorder));
        QVERIFY(recordFrames(recorder.current(), 3));
        QVERIFY(stopRecording(recorder));
        QCOMPARE(probe(video).value("streams").toArray().size(), 1);

        qputenv("DISPLAY", hanging.display().toLocal8Bit());
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", ownDisplay); });
        for (int i = 0; i < 3; ++i) {
            const Outcome refused;
            QVERIFY(!recorder.startScreenRecord(1, this, refused.callback()));
            QCoreApplication::processEvents();
            QVERIFY(!refused.given());
        }
        QVERIFY(hanging.answerThrough(QString::fromLocal8Bit(ownDisplay)));
        recorder.setOpenWait(CScreenRecorder::kOpenWaitMs);
        const QString answered = m_dir.filePath("answered.mp4");
        recorder.setRecordParams(params(answered));
        QVERIFY(waitUntil([&] { return startRecording(recorder); }));
        QVERIFY(recordFrames(recorder.current(), 3));
        QVERIFY(stopRecording(recorder));
        QCOMPARE(probe(answered).value("streams").toArray().size(), 1);
        QVERIFY(!QFileInfo::exists(lost));
    }

    void wavHeaderAndSamples()
    {
        const QString raw = m_dir.filePath("samples.raw");
        const QString wav = m_dir.filePath("samples.wav");
        const QByteArray samples(1000, '\x11');
        QFile rawFile(raw);
        QVERIFY(rawFile.open(QIODevice::WriteOnly));
        rawFile.write(samples);
        rawFile.close();
        QCOMPARE(CAudioRecorder::writeWavFile(raw, wav), qint64(1000));
        QVERIFY(!QFileInfo::exists(raw));
        QFile wavFile(wav);
        QVERIFY(wavFile.open(QIODevice::ReadOnly));
        const QByteArray bytes = wavFile.readAll();
        QCOMPARE(bytes.size(), 1044);
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        QDataStream in(bytes.mid(4));
        in.setByteOrder(QDataStream::LittleEndian);
        quint32 riffLength, fmtLength, rate, byteRate, dataLength;
        quint16 pcm, channels, align, bits;
        char skip[8];
        in >> riffLength;
        in.readRawData(skip, 8);
        in >> fmtLength >> pcm >> channels >> rate >> byteRate >> align >> bits;
        in.readRawData(skip, 4);
        in >> dataLength;
        QCOMPARE(riffLength, 1036u);
        QCOMPARE(fmtLength, 16u);
        QCOMPARE(pcm, quint16(1));
        QCOMPARE(channels, quint16(1));
        QCOMPARE(rate, 8000u);
        QCOMPARE(byteRate, 16000u);
        QCOMPARE(align, quint16(2));
        QCOMPARE(bits, quint16(16));
        QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
        QCOMPARE(dataLength, 1000u);
        QCOMPARE(bytes.mid(44), samples);
    }

    void wavOfNoSamplesHasZeroLengths()
    {
        const QString raw = m_dir.filePath("empty.raw");
        QFile(raw).open(QIODevice::WriteOnly);
        const QString wav = m_dir.filePath("empty.wav");
        QCOMPARE(CAudioRecorder::writeWavFile(raw, wav), qint64(0));
        QCOMPARE(QFileInfo(wav).size(), qint64(44));
    }

    void wavFailures()
    {
        QCOMPARE(CAudioRecorder::writeWavFile(m_dir.filePath("none.raw"), m_dir.filePath("x.wav")),
                 qint64(-1));
        const QString raw = m_dir.filePath("kept.raw");
        QFile(raw).open(QIODevice::WriteOnly);
        QCOMPARE(CAudioRecorder::writeWavFile(raw, m_dir.filePath("no/such/x.wav")), qint64(-2));
        QVERIFY(QFileInfo::exists(raw));

        // Someone else's link or pipe under the WAV's name: not followed, not waited on.
        const QString outside = m_dir.filePath("outside.wav");
        QVERIFY(writeFile(outside, "untouched"));
        QVERIFY(QFile::link(outside, m_dir.filePath("link.wav")));
        QCOMPARE(CAudioRecorder::writeWavFile(raw, m_dir.filePath("link.wav")), qint64(-2));
        QCOMPARE(readFile(outside), QByteArray("untouched"));
        const QString pipe = m_dir.filePath("pipe.wav");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QCOMPARE(CAudioRecorder::writeWavFile(raw, pipe), qint64(-2));
        QVERIFY(QFileInfo::exists(raw));
    }

    // Samples of every format an input may be opened with, as WAV holds them: 8-bit unsigned,
    // wider ones signed little-endian, floats as IEEE floats.
    void wavHeaderFollowsTheFormat_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("order");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QByteArray>("stored");
        const int little = QAudioFormat::LittleEndian;
        const int big = QAudioFormat::BigEndian;
        QTest::newRow("stereo 44100 signed")
            << 44100 << 2 << 16 << int(QAudioFormat::SignedInt) << little
            << QByteArray::fromHex("0180ff7f") << 1 << QByteArray::fromHex("0180ff7f");
        QTest::newRow("16-bit unsigned")
            << 8000 << 1 << 16 << int(QAudioFormat::UnSignedInt) << little
            << QByteArray::fromHex("0080ffff") << 1 << QByteArray::fromHex("0000ff7f");
        QTest::newRow("16-bit big-endian")
            << 8000 << 1 << 16 << int(QAudioFormat::SignedInt) << big << QByteArray::fromHex("1234")
            << 1 << QByteArray::fromHex("3412");
        QTest::newRow("8-bit unsigned")
            << 48000 << 1 << 8 << int(QAudioFormat::UnSignedInt) << little
            << QByteArray::fromHex("0080") << 1 << QByteArray::fromHex("0080");
        QTest::newRow("8-bit signed")
            << 22050 << 1 << 8 << int(QAudioFormat::SignedInt) << little
            << QByteArray::fromHex("0080") << 1 << QByteArray::fromHex("8000");
        QTest::newRow("24-bit unsigned")
            << 96000 << 2 << 24 << int(QAudioFormat::UnSignedInt) << little
            << QByteArray::fromHex("010283010203") << 1 << QByteArray::fromHex("010203010283");
        QTest::newRow("float") << 16000 << 1 << 32 << int(QAudioFormat::Float) << little
                               << QByteArray::fromHex("0000803f") << 3
                               << QByteArray::fromHex("0000803f");
    }

    void wavHeaderFollowsTheFormat()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(int, type);
        QFETCH(int, order);
        QFETCH(QByteArray, input);
        QFETCH(int, tag);
        QFETCH(QByteArray, stored);
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(channels);
        format.setSampleSize(bits);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setSampleType(QAudioFormat::SampleType(type));
        format.setByteOrder(QAudioFormat::Endian(order));
        const QString raw = m_dir.filePath("format.raw");
        const QString wav = m_dir.filePath("format.wav");
        writeFile(raw, input);
        QCOMPARE(CAudioRecorder::writeWavFile(raw, wav, format), qint64(input.size()));
        const Wav written = readWav(readFile(wav));
        QCOMPARE(int(written.tag), tag);
        QCOMPARE(int(written.rate), rate);
        QCOMPARE(int(written.channels), channels);
        QCOMPARE(int(written.bits), bits);
        QCOMPARE(int(written.align), channels * bits / 8);
        QCOMPARE(int(written.byteRate), rate * channels * bits / 8);
        QCOMPARE(written.samples, stored);
    }

    // A real source: the server's tone, recorded and read back with the header's format.
    void recordsTheTone()
    {
        const QString temp = m_dir.filePath("Temp.raw");
        const QString target = m_dir.filePath("tone.wav");
        CAudioRecorder recorder(temp);
        QVERIFY(!recorder.stopAudioRecord()); // a stop without a start writes nothing
        QVERIFY(recorder.startAudioRecord(target));
        QVERIFY(recorder.isRecording());
        QVERIFY(waitUntil([&] { return QFileInfo(temp).size() >= 64000; }));
        QVERIFY(recorder.stopAudioRecord());
        QVERIFY(!recorder.isRecording());
        QVERIFY(!QFileInfo::exists(temp));

        const Wav wav = readWav(readFile(target));
        QCOMPARE(int(wav.tag), 1);
        QCOMPARE(int(wav.bits), 16);
        QCOMPARE(wav.dataLength, quint32(wav.samples.size()));
        QVERIFY(qAbs(toneFrequency(wav) - PulseAudioServer::kToneHz) <
                PulseAudioServer::kToneHz * 0.05);
        const QJsonObject stream = probe(target).value("streams").toArray().at(0).toObject();
        QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("pcm_s16le"));
        QCOMPARE(stream.value("sample_rate").toString().toUInt(), wav.rate);
        QCOMPARE(stream.value("channels").toInt(), int(wav.channels));
    }

    // The recording flag follows the recorder: a stop that wrote nothing ends the recording,
    // and the next request starts a new one. Another session cannot take the recorder.
    void audioRequestsOfTwoSessions()
    {
        AutoTestHarness harness;
        harness.knowFolders(1);
        harness.knowFolders(2);
        AudioRecorderThread* recorder = AudioRecorderThread::getInstance();
        QJsonObject answer = record(harness, 2, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bAudioRecord").toBool(), true);
        answer = record(harness, 2, 2);
        QCOMPARE(answer.value("Ret").toInt(), 401021);
        QCOMPARE(answer.value("bAudioRecord").toBool(), false);
        harness.endSession(2);
        QVERIFY(recorder->isRecording());

        QVERIFY(QDir().mkpath(recorder->targetPath())); // the WAV cannot be written
        answer = record(harness, 2, 1);
        QCOMPARE(answer.value("Ret").toInt(), 401022);
        QCOMPARE(answer.value("bAudioRecord").toBool(), false);
        QVERIFY(!answer.contains("ResultFilePath"));

        answer = record(harness, 2, 1, "Again");
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bAudioRecord").toBool(), true);
        const QString wav = recorder->targetPath();
        const QString samples = QCoreApplication::applicationDirPath() + "/Temp.raw";
        QVERIFY(waitUntil([&] { return QFileInfo(samples).size() > 16000; }));
        answer = record(harness, 2, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bAudioRecord").toBool(), false);
        QCOMPARE(answer.value("ResultFilePath").toString(), harness.root() + "/Video/Again");
        QVERIFY(QFileInfo(wav).size() > 44);
        harness.endSession(1);
        AudioRecorderThread::destroyInstance();
    }

    // One session's screen recording is its own: another session's start is refused and its
    // end does not stop it. A start that fails is answered as failed.
    void screenRequestsOfTwoSessions()
    {
        AutoTestHarness harness;
        harness.knowFolders(1);
        harness.knowFolders(2);
        CScreenRecorder* recorder = CScreenRecorder::getInstance();
        recorder->setStopWait(kBusyStopWaitMs);
        QJsonObject answer = record(harness, 1, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bRecord").toBool(), true);
        const QString video = recorder->filePath();
        answer = record(harness, 1, 2);
        QCOMPARE(answer.value("Ret").toInt(), 401036);
        QCOMPARE(answer.value("bRecord").toBool(), false);
        harness.endSession(2);
        QVERIFY(recorder->isRecording());
        QVERIFY(recordFrames(recorder->current(), 3));

        answer = record(harness, 1, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bRecord").toBool(), false);
        QCOMPARE(answer.value("ResultFilePath").toString(), harness.root() + "/Video/Live");
        QCOMPARE(probe(video).value("streams").toArray().size(), 1);

        const QByteArray ownDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":77");
        answer = record(harness, 1, 1);
        qputenv("DISPLAY", ownDisplay);
        QCOMPARE(answer.value("Ret").toInt(), 401036);
        QCOMPARE(answer.value("bRecord").toBool(), false);
        harness.endSession(1);
        CScreenRecorder::destroyInstance();
    }

    // A start on a display that never answers is answered later and alone: another session
    // is answered meanwhile, the session's own next request stops the start, a further start
    // on that display fails at once, and then a start on a working display records.
    void hangingDisplayHoldsUpNoRequest()
    {
        AutoTestHarness harness;
        harness.knowFolders(1);
        harness.knowFolders(2);
        // The display goes first, so that the open left behind on it ends with the recorder.
        const auto endRecorder = qScopeGuard([] { CScreenRecorder::destroyInstance(); });
        HangingDisplay hanging;
        QVERIFY(hanging.start());
        CScreenRecorder* recorder = CScreenRecorder::getInstance();
        // Far beyond the bounds below: a request held by the open would wait all of it.
        recorder->setOpenWait(5000);
        recorder->setStopWait(kBusyStopWaitMs);
        const QByteArray start =
            R"({"MainType":301,"SubType":1,"Module":"Video","Cases":"Live","MsgID":"start"})";
        const QByteArray ownDisplay = qgetenv("DISPLAY");
        auto startOnHangingDisplay = [&] {
            qputenv("DISPLAY", hanging.display().toLocal8Bit());
            harness.send(start, 1);
            qputenv("DISPLAY", ownDisplay);
        };
        auto parsed = [](const QByteArray& line) { return QJsonDocument::fromJson(line).object(); };

        startOnHangingDisplay();
        QCOMPARE(harness.pendingAnswers(1), 0);
        QElapsedTimer timer;
        timer.start();
        const QJsonObject other = harness.ask(R"({"MainType":301,"SubType":24,"MsgID":"b"})", 2);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(other.value("Ret").toInt(), 100);
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        QCOMPARE(record(harness, 1, 2).value("Ret").toInt(), 401036); // the recorder is taken

        // The session's next request stops the start that waits: both are answered now.
        timer.restart();
        harness.send(
            R"({"MainType":301,"SubType":1,"Module":"Video","Cases":"Live","MsgID":"stop"})", 1);
        QMap<QString, QJsonObject> answers;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject next = parsed(harness.nextAnswer(1));
            answers.insert(next.value("MsgID").toString(), next);
        }
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(answers.value("stop").value("Ret").toInt(), 401037);
        QVERIFY(!answers.value("stop").contains("ResultFilePath"));
        QCOMPARE(answers.value("start").value("Ret").toInt(), 401036);
        QCOMPARE(answers.value("start").value("bRecord").toBool(), false);

        // That display has not answered the first start: a further one on it fails at once.
        startOnHangingDisplay();
        const QJsonObject failed = parsed(harness.nextAnswer(1));
        QCOMPARE(failed.value("Ret").toInt(), 401036);
        QCOMPARE(failed.value("bRecord").toBool(), false);
        QVERIFY(!harness.state(1).m_bRecord);

        QJsonObject answer = record(harness, 1, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bRecord").toBool(), true);
        const QString video = recorder->current()->params().filePath;
        QVERIFY(recordFrames(recorder->current(), 3));
        answer = record(harness, 1, 1);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("ResultFilePath").toString(), harness.root() + "/Video/Live");
        QCOMPARE(probe(video).value("streams").toArray().size(), 1);
        QCOMPARE(QDir(harness.root() + "/Video/Live").entryList({"*.mp4"}).size(), 1);
    }

    // Also after a failed case: no recording thread may outlive the test program's end.
    void cleanupTestCase() { CScreenRecorder::destroyInstance(); }
};

int main(int argc, char** argv)
{
    XvfbServer screen;
    PulseAudioServer sound;
    if (!startScreenAndSound(screen, sound))
        return 1;
    QCoreApplication app(argc, argv);
    TestRecorders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recorders.moc"
