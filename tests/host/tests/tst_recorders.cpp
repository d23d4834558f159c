/*
 * Tests CScreenRecorder's encoder settings chosen by file suffix, real recordings checked by
 * ffprobe, and failure on an unwritable target, plus CAudioRecorder's WAV writing and its
 * behaviour without an input device. main starts Xvfb and sets DISPLAY before the application and
 * the recorders exist, so capture reaches the private display. The log goes under the test's
 * temporary folder.
 */
#include <QAudioDeviceInfo>
#include <QDataStream>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CAudioRecorder.h"
#include "CLogWriter.h"
#include "CScreenRecorder.h"
#include "ChildProcess.h"
#include "XvfbServer.h"

// The screen recorder against an X display of the test's own, checked with ffprobe, and the
// audio recorder as far as a machine without a sound card allows.
class TestRecorders : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Gives an empty object if ffprobe does not finish within 30 s, so later field reads return
    // defaults and fail their comparisons.
    static QJsonObject probe(const QString& path)
    {
        QProcess ffprobe;
        ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-count_packets", "-show_streams",
                                  "-show_format", "-of", "json", path});
        if (!ffprobe.waitForFinished(30000))
            return {};
        return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    }

    // The 24 fps set here is what the time_base check below expects.
    static QVariantMap params(const QString& path, int width = 320, int height = 240)
    {
        return {{"filePath", path}, {"width", width}, {"height", height}, {"fps", 24}};
    }

    // Polls through waitUntil until the encoder has produced at least the given number of frames.
    static bool recordFrames(CScreenRecorder& recorder, int frames)
    {
        return waitUntil([&] { return recorder.encodedFrames() >= frames; });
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
        // H.264 containers get 1 Mb/s and the others 4096000; the suffix is matched regardless of
        // case ("MKV"), and an unknown one ("webm") falls back to MPEG-4.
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
        // A context not bound to any codec, so only setEncoderParams fills its fields; both it and
        // the options are freed at the end.
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        AVDictionary* options = nullptr;
        recorder.setEncoderParams(context, &options);
        QCOMPARE(int(context->codec_id), codec);
        QCOMPARE(qint64(context->bit_rate), bitRate);
        QCOMPARE(context->width, 1920);
        QCOMPARE(context->height, 1080);
        QCOMPARE(context->time_base.den, 24);
        const AVDictionaryEntry* preset = av_dict_get(options, "preset", nullptr, 0);
        // Only H.264 gets a preset, and with it a GOP of 30 and the zerolatency tune.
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
        QVERIFY(recorder.startScreenRecord());
        // Twelve frames at 24 fps is about half a second of capture.
        QVERIFY(recordFrames(recorder, 12));
        QVERIFY(recorder.startScreenRecord()); // a start while recording changes nothing
        QVERIFY(recorder.stopScreenRecord());
        // Every frame the capture queued was encoded before the file was closed.
        QCOMPARE(recorder.encodedFrames(), recorder.capturedFrames());

        const QJsonObject info = probe(path);
        const QJsonObject stream = info.value("streams").toArray().at(0).toObject();
        QCOMPARE(stream.value("codec_name").toString(), codec);
        QCOMPARE(stream.value("width").toInt(), 320);
        QCOMPARE(stream.value("height").toInt(), 240);
        QCOMPARE(stream.value("pix_fmt").toString(), QStringLiteral("yuv420p"));
        // ffprobe reports counts as strings; one packet per encoded frame is expected, while
        // decoded frames only need to exist.
        QCOMPARE(stream.value("nb_read_packets").toString().toInt(), recorder.encodedFrames());
        QVERIFY(stream.value("nb_read_frames").toString().toInt() > 0);

        // The next recording goes to a new file with the same recorder.
        const QString second = m_dir.filePath("second-" + name);
        recorder.setRecordParams(params(second));
        QVERIFY(recorder.startScreenRecord());
        QVERIFY(recordFrames(recorder, 3));
        QVERIFY(recorder.stopScreenRecord());
        QVERIFY(probe(second).value("streams").toArray().size() == 1);
    }

    void unwritableFileFailsTheStopAtOnce()
    {
        CScreenRecorder recorder;
        // The folder is missing, yet the start succeeds; the failure shows at stop, within 3 s,
        // and the folder is never created.
        recorder.setRecordParams(params(m_dir.filePath("missing/folder/screen.mp4")));
        QVERIFY(recorder.startScreenRecord());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!recorder.stopScreenRecord());
        QVERIFY(timer.elapsed() < 3000);
        QVERIFY(!QFileInfo::exists(m_dir.filePath("missing")));
        QVERIFY(!recorder.stopScreenRecord()); // nothing runs any more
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
        // A 44-byte header followed by the 1000 sample bytes.
        QCOMPARE(bytes.size(), 1044);
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        // Reading from offset 4: RIFF length, skip "WAVEfmt ", the 16-byte fmt chunk, skip "data",
        // then the data length.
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
        // 1044 total minus the 8 bytes of "RIFF" and the length field gives 1036; 8000 Hz mono at
        // 16 bits gives 16000 bytes/s and an alignment of 2.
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
        // Opening for writing creates an empty file; the temporary QFile closes it when destroyed.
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
        // -1 when the raw file is missing, -2 when the WAV cannot be written; in that case the raw
        // file is kept, while after success it is removed.
        QCOMPARE(CAudioRecorder::writeWavFile(raw, m_dir.filePath("no/such/x.wav")), qint64(-2));
        QVERIFY(QFileInfo::exists(raw));
    }

    void audioRecorderWithoutADevice()
    {
        const QString temp = m_dir.filePath("Temp.raw");
        CAudioRecorder recorder(temp);
        QVERIFY(!recorder.stopAudioRecord()); // a stop without a start writes nothing
        const QString target = m_dir.filePath("audio.wav");
        // The remaining checks assume there is no default input device.
        if (!QAudioDeviceInfo::defaultInputDevice().isNull())
            QSKIP("this machine has a microphone");
        QVERIFY(!recorder.startAudioRecord(target));
        QVERIFY(!recorder.isRecording());
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(!recorder.stopAudioRecord());
        QVERIFY(!QFileInfo::exists(target));
    }
};

int main(int argc, char** argv)
{
    // A 640x480 display is large enough for the 320x240 recordings; the 1920x1080 encoder test
    // never captures.
    XvfbServer server;
    if (!server.start(640, 480)) {
        qCritical("cannot start Xvfb");
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestRecorders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recorders.moc"
