/*
 * Checks the MP4 writer end to end on real H.264 and H.265 pictures. initTestCase encodes 30
 * frames of each codec at 25 a second with a key frame every 10 and splits them into access units,
 * and packetOf wraps one unit as the writer's video packet. Each slot writes packets or remuxes a
 * raw file into the scratch folder, then checks stream counts, codec tags, packet counts, frame
 * times and picture description boxes through Mp4Probe and a reference decode. The last slots
 * check EncodeG711ALaw against known codes, against an outside encoder on every 16-bit input, and
 * by decoding back to the signal.
 */
#include <cmath>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "Mp4Probe.h"
#include "plugin/media/CMp4Writer.h"
#include "plugin/media/G711Encoder.h"
#include "plugin/media/SegmentConverter.h"
#include "tests/platform/pictor/MediaFixture.h"

using namespace MediaFixture;

// Lets Codec be a column of the data-driven slot.
Q_DECLARE_METATYPE(MediaFixture::Codec)

namespace {

constexpr int kFrames = 30;
constexpr int kRate = 25;
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// pData points into the unit's byte array, so the packet can be used only while that unit lives.
// rate defaults to the clip's rate; slots pass 0 or 50 to test a missing or a changed rate.
Mp4VideoPacket packetOf(const AccessUnit& unit, Codec codec, int rate = kRate)
{
    Mp4VideoPacket packet;
    packet.nMediaType = CMp4Writer::MEDIA_VIDEO;
    packet.nNonKey = unit.key ? 0 : 1;
    packet.nCodec = codec == Codec::H264 ? CMp4Writer::CODEC_H264 : CMp4Writer::CODEC_H265;
    packet.pData = reinterpret_cast<const unsigned char*>(unit.data.constData());
    packet.nLength = unit.data.size();
    packet.nFrameRate = rate;
    packet.nWidth = kWidth;
    packet.nHeight = kHeight;
    return packet;
}

} // namespace

// The MP4 writer on the FFmpeg libraries, checked with ffprobe and ffmpeg's own decode, and the
// G.711 A-law encoder.
class TestMp4Writer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::vector<AccessUnit> m_h264; // key pictures every 10
    std::vector<AccessUnit> m_h265;
    QString m_strRawH264;

    const std::vector<AccessUnit>& units(Codec codec) const
    {
        return codec == Codec::H264 ? m_h264 : m_h265;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_strRawH264 = path("clip.h264");
        const QString source = QStringLiteral("testsrc=size=176x144:rate=25");
        // The last argument, 10, sets the key-frame spacing, so units 0, 10 and 20 are key frames.
        QVERIFY(encodeRaw(m_strRawH264, source, kFrames, Codec::H264, 10));
        QVERIFY(encodeRaw(path("clip.h265"), source, kFrames, Codec::H265, 10));
        m_h264 = accessUnits(m_strRawH264);
        m_h265 = accessUnits(path("clip.h265"));
        // One access unit per frame, which the slots that index units rely on.
        QCOMPARE(int(m_h264.size()), kFrames);
        QCOMPARE(int(m_h265.size()), kFrames);
    }

    void writesOneVideoTrackPerCodec_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QString>("codecName");
        QTest::addColumn<QString>("tag");
        QTest::newRow("H.264") << Codec::H264 << "h264"
                               << "avc1";
        QTest::newRow("H.265") << Codec::H265 << "hevc"
                               << "hvc1";
    }

    // Each codec must give exactly one stream with its MP4 sample tag and a duration of 30 / 25 =
    // 1.2 seconds, within 0.01.
    void writesOneVideoTrackPerCodec()
    {
        QFETCH(Codec, codec);
        QFETCH(QString, codecName);
        QFETCH(QString, tag);
        const QString file = path(codecName + ".mp4");
        {
            CMp4Writer writer(file);
            for (const AccessUnit& unit : units(codec))
                QCOMPARE(writer.WritePacket(packetOf(unit, codec)), 1);
            QCOMPARE(writer.FramesWritten(), kFrames);
        }
        // The empty audio track the container declares is left out of the file.
        const QList<Mp4Probe::Stream> streams = Mp4Probe::streams(file);
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].codec, codecName);
        QCOMPARE(streams[0].tag, tag);
        QCOMPARE(streams[0].width, kWidth);
        QCOMPARE(streams[0].height, kHeight);
        QCOMPARE(streams[0].packets, kFrames);
        QVERIFY(qAbs(streams[0].duration - double(kFrames) / kRate) < 0.01);
        QCOMPARE(int(referencePictures(file, kWidth, kHeight).size()), kFrames);
    }

    // The writer takes nothing until a key frame arrives with a rate, a size and parameter sets.
    // Earlier packets return 0, a key frame without parameter sets returns -2, and no file exists
    // yet; from unit 10 on, all 20 frames are written.
    void startsAtTheFirstUsableKeyFrame()
    {
        const QString file = path("late.mp4");
        CMp4Writer writer(file);
        // Frames before a key frame, and key frames without a size, a rate or parameter sets.
        for (int i = 1; i < 10; ++i)
            QCOMPARE(writer.WritePacket(packetOf(m_h264[size_t(i)], Codec::H264)), 0);
        Mp4VideoPacket noRate = packetOf(m_h264[10], Codec::H264, 0);
        QCOMPARE(writer.WritePacket(noRate), 0);
        Mp4VideoPacket noSize = packetOf(m_h264[10], Codec::H264);
        noSize.nHeight = 0;
        QCOMPARE(writer.WritePacket(noSize), 0);
        AccessUnit bare{Mp4Probe::withoutParameterSets(m_h264[10].data, Codec::H264), true};
        QCOMPARE(writer.WritePacket(packetOf(bare, Codec::H264)), -2);
        QVERIFY(!QFile::exists(file));
        for (int i = 10; i < kFrames; ++i)
            QCOMPARE(writer.WritePacket(packetOf(m_h264[size_t(i)], Codec::H264)), 1);
        writer.Close();
        QCOMPARE(Mp4Probe::streams(file).value(0).packets, kFrames - 10);
        QCOMPARE(int(referencePictures(file, kWidth, kHeight).size()), kFrames - 10);
    }

    // A writer closed without frames removes its file, but only a file it made: the earlier
    // 14-byte file must outlast a writer that was given only a non-key frame.
    void aWriterWithoutFramesLeavesNoFile()
    {
        const QString file = path("never.mp4");
        {
            CMp4Writer writer(file);
        }
        QVERIFY(!QFile::exists(file));
        // A file of that name that the writer never made is not its to remove.
        QFile other(file);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
        other.close();
        {
            CMp4Writer writer(file);
            QCOMPARE(writer.WritePacket(packetOf(m_h264[1], Codec::H264)), 0);
        }
        QCOMPARE(QFileInfo(file).size(), qint64(14));
    }

    // The first accepted frame fixes the codec: an H.265 frame after ten H.264 ones returns 0 and
    // is left out.
    void framesOfAnotherCodecAreDropped()
    {
        const QString file = path("mixed.mp4");
        {
            CMp4Writer writer(file);
            for (int i = 0; i < 10; ++i)
                QCOMPARE(writer.WritePacket(packetOf(m_h264[size_t(i)], Codec::H264)), 1);
            QCOMPARE(writer.WritePacket(packetOf(m_h265[10], Codec::H265)), 0);
        }
        QCOMPARE(int(referencePictures(file, kWidth, kHeight).size()), 10);
    }

    // Each frame is padded with 20000 filler bytes while the writer stays open, and more than
    // three quarters of the bytes fed must already be in the file.
    void framesReachTheFileAsTheyCome()
    {
        // Nothing waits in memory for the audio track, which never gets a sample.
        const QString file = path("flowing.mp4");
        CMp4Writer writer(file);
        qint64 bytes = 0;
        for (const AccessUnit& unit : m_h264) {
            const AccessUnit big{Mp4Probe::withFiller(unit.data, Codec::H264, 20000), unit.key};
            QCOMPARE(writer.WritePacket(packetOf(big, Codec::H264)), 1);
            bytes += big.data.size();
        }
        // The last few frames may still be in buffers, not seconds of them.
        QVERIFY2(QFileInfo(file).size() > bytes * 3 / 4,
                 qPrintable(QStringLiteral("%1 of %2").arg(QFileInfo(file).size()).arg(bytes)));
    }

    // Frames 0 to 9 come at 25 a second and frames 10 to 19 at 50, and the times must keep rising
    // across the change.
    void frameTimesCarryTheNudgePattern()
    {
        const QString file = path("times.mp4");
        {
            CMp4Writer writer(file);
            for (int i = 0; i < 20; ++i) {
                // From the second key frame on the device sends 50 pictures a second.
                const int rate = i < 10 ? kRate : 50;
                QCOMPARE(writer.WritePacket(packetOf(m_h264[size_t(i)], Codec::H264, rate)), 1);
            }
        }
        const std::vector<qint64> times = Mp4Probe::packetTimes(file);
        QCOMPARE(int(times.size()), 20);
        // 25 frames a second in microseconds: 1, 40000, 79999, 120001, ...; a reader starts
        // the track at its first time.
        std::vector<qint64> shown;
        for (qint64 time : times)
            shown.push_back(time - times[0] + 1);
        // The nudge follows the frame index mod 3: +1, 0 and -1 against the exact time n × 40000.
        // Frame 2 is 80000 − 1 = 79999, and frame 3, which is 0 mod 3, is 120000 + 1.
        const std::vector<qint64> first{1, 40000, 79999, 120001};
        QCOMPARE(std::vector<qint64>(shown.begin(), shown.begin() + 4), first);
        // The faster frames follow on from where the slower ones left off.
        QCOMPARE(shown[10], qint64(400000));
        QCOMPARE(shown[11], qint64(419999));
        QCOMPARE(shown[12], qint64(440001));
        for (size_t i = 1; i < shown.size(); ++i)
            QVERIFY(shown[i] > shown[i - 1]);
    }

    void remuxCopiesARawFile()
    {
        const QString file = path("remuxed.mp4");
        // Remux returns 0 on success, and the copy keeps all 30 frames.
        QCOMPARE(CMp4Writer::Remux(m_strRawH264, file), 0);
        const QList<Mp4Probe::Stream> streams = Mp4Probe::streams(file);
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].codec, QStringLiteral("h264"));
        QCOMPARE(streams[0].packets, kFrames);
        QCOMPARE(int(referencePictures(file, kWidth, kHeight).size()), kFrames);
        // A raw stream has no times: the durations are summed, then nudged (the track starts
        // at its first time, 1).
        const std::vector<qint64> times = Mp4Probe::packetTimes(file);
        // step is the exact frame duration, since times[1] sits on it; frames 2 and 3 show the
        // same -1, +1 pattern as the writer's times.
        const qint64 step = times[1] - times[0] + 1;
        QVERIFY(step > 2);
        QCOMPARE(times[2] - times[0] + 1, 2 * step - 1);
        QCOMPARE(times[3] - times[0] + 1, 3 * step + 1);
    }

    // The remux reads a stream's picture size, pixel aspect and colour from its sequence
    // parameter set instead of decoding pictures: the file must describe the pictures as
    // ffmpeg's stream copy, which decodes them, does.
    void remuxDescribesPicturesAsAStreamCopyDoes_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QStringList>("options");
        // Each row encodes a small raw stream with different sequence parameters. They cover pixel
        // aspect, colour description, full range, a size that is not a multiple of the 16-pixel
        // macroblock and so needs cropping, interlacing, 4:2:2 10-bit with scaling matrices, and
        // 4:4:4.
        QTest::newRow("square pixels") << "176x144" << QStringList{};
        QTest::newRow("anamorphic, BT.709")
            << "176x144" << QStringList{"-vf",        "setsar=12/11", "-color_primaries", "bt709",
                                        "-color_trc", "bt709",        "-colorspace",      "bt709"};
        QTest::newRow("aspect outside the table, full range")
            << "176x144" << QStringList{"-vf", "setsar=5/3", "-color_range", "pc"};
        QTest::newRow("cropped") << "170x100" << QStringList{};
        QTest::newRow("interlaced") << "176x144" << QStringList{"-flags", "+ildct"};
        QTest::newRow("4:2:2 10-bit, scaling matrices")
            << "170x100" << QStringList{"-pix_fmt", "yuv422p10le", "-x264-params", "cqm=jvt"};
        QTest::newRow("4:4:4, cropped") << "170x100" << QStringList{"-pix_fmt", "yuv444p"};
    }

    void remuxDescribesPicturesAsAStreamCopyDoes()
    {
        QFETCH(QString, size);
        QFETCH(QStringList, options);
        // The data tag names the raw file, so each row writes its own.
        const QString raw = path(QString(QTest::currentDataTag()) + ".h264");
        QVERIFY(runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                                      "-frames:v", "5", "-c:v", "libx264", "-preset", "ultrafast"} +
                          options + QStringList{"-f", "h264", raw}));
        const QString copied = raw + ".copy.mp4";
        QVERIFY(runFfmpeg({"-f", "h264", "-i", raw, "-c", "copy", copied}));
        const QString remuxed = raw + ".mp4";
        QCOMPARE(CMp4Writer::Remux(raw, remuxed), 0);
        const QByteArray expected = Mp4Probe::pictureBoxes(copied);
        QVERIFY(!expected.isEmpty());
        // The boxes are compared byte for byte and printed as hex, so a failure shows where they
        // differ.
        QCOMPARE(Mp4Probe::pictureBoxes(remuxed).toHex(' '), expected.toHex(' '));
    }

    // A raw file may begin in the middle of a stream: what comes before its first picture
    // with parameter sets cannot be shown, and the copy begins there.
    void remuxBeginsAtTheFirstPictureWithParameterSets()
    {
        const QString raw = path("late-start.h264");
        QFile file(raw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Frames 0 to 2 are left out, so the file starts on non-key frame 3; the first frame with
        // parameter sets is key frame 10, which leaves 20 frames.
        for (int i = 3; i < kFrames; ++i)
            file.write(m_h264[i].data);
        file.close();
        QVERIFY(!m_h264[3].key);
        QVERIFY(m_h264[10].key);
        const QString remuxed = path("late-start.mp4");
        QCOMPARE(CMp4Writer::Remux(raw, remuxed), 0);
        const QList<Mp4Probe::Stream> streams = Mp4Probe::streams(remuxed);
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].packets, kFrames - 10);
        QCOMPARE(int(referencePictures(remuxed, kWidth, kHeight).size()), kFrames - 10);
    }

    void remuxRefusesWhatItCannotCopy()
    {
        // A container, here with three streams, is not raw H.264.
        const QString three = path("three.mkv");
        QVERIFY(runFfmpeg({"-f",   "lavfi",     "-i",   "testsrc=size=64x64:rate=5:duration=1",
                           "-f",   "lavfi",     "-i",   "sine=duration=1",
                           "-f",   "lavfi",     "-i",   "sine=duration=1",
                           "-map", "0",         "-map", "1",
                           "-map", "2",         "-c:v", "libx264",
                           "-c:a", "pcm_s16le", three}));
        // Remux fails with a negative result and leaves no output for a multi-stream container,
        // for bytes that are no video and for a missing file.
        QVERIFY(CMp4Writer::Remux(three, path("three.mp4")) < 0);
        QVERIFY(!QFile::exists(path("three.mp4")));
        // Not a video file at all.
        QFile junk(path("junk.h264"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        QVERIFY(CMp4Writer::Remux(junk.fileName(), path("junk.mp4")) < 0);
        QVERIFY(!QFile::exists(path("junk.mp4")));
        QVERIFY(CMp4Writer::Remux(path("missing.h264"), path("missing.mp4")) < 0);
        QVERIFY(!QFile::exists(path("missing.mp4")));
    }

    // The raw files of a recording hold what the device sent. Bytes that read as a playlist
    // must not make the remux or the conversion of a segment read the files it names.
    void rawFilesThatReadAsPlaylistsAreNotFollowed_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("remux") << "remux";
        QTest::newRow("conversion") << "conversion";
    }

    void rawFilesThatReadAsPlaylistsAreNotFollowed()
    {
        QFETCH(QString, step);
        const QString named = path("named.ts");
        // named.ts is made once and shared by both rows. The raw file holds only playlist text
        // that names it: the remux must fail, the conversion must return false, and neither may
        // write the output.
        if (!QFile::exists(named))
            QVERIFY(runFfmpeg({"-i", m_strRawH264, "-c", "copy", named}));
        const QString raw = path("playlist." + step + (step == "remux" ? ".h264" : ".h265"));
        QFile file(raw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + QFile::encodeName(named) +
                   "\n#EXT-X-ENDLIST\n");
        file.close();
        const QString output = path("from-playlist." + step + (step == "remux" ? ".mp4" : ".h264"));
        if (step == "remux")
            QVERIFY(CMp4Writer::Remux(raw, output) < 0);
        else
            QVERIFY(!convertSegmentToH264(raw, output, m_dir.path(), [] { return false; }));
        QVERIFY(!QFile::exists(output));
    }

    void g711ALawKnownCodes_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("code");
        QTest::newRow("silence") << 0 << 0xD5;
        QTest::newRow("smallest negative") << -1 << 0x55;
        QTest::newRow("top of the first segment") << 255 << 0xDA;
        QTest::newRow("loudest positive") << 32767 << 0xAA;
        QTest::newRow("loudest negative") << -32768 << 0x2A;
        QTest::newRow("mid positive") << 1000 << 0xFA;
    }

    void g711ALawKnownCodes()
    {
        QFETCH(int, sample);
        QFETCH(int, code);
        const short pcm = short(sample);
        unsigned char out = 0;
        int count = -1;
        // The length is in bytes: 2 bytes hold one sample, so one code comes out and count is 1.
        QCOMPARE(EncodeG711ALaw(&pcm, 2, &out, &count), 1);
        QCOMPARE(count, 1);
        QCOMPARE(int(out), code);
    }

    // Every 16-bit input against Python's audioop, which implements G.711 as ITU-T's reference
    // code does: not one code may differ.
    void g711ALawMatchesTheStandardOnEveryInput()
    {
        // All 65536 inputs from -32768 to 32767 go to python3's audioop.lin2alaw through stdin,
        // and the reference must have one code per sample.
        std::vector<short> samples;
        for (int sample = -32768; sample <= 32767; ++sample)
            samples.push_back(short(sample));
        const QByteArray pcm(reinterpret_cast<const char*>(samples.data()),
                             int(samples.size() * sizeof(short)));
        QProcess python;
        // -W ignore keeps Python's warnings out of the run.
        python.start("/usr/bin/python3",
                     {"-W", "ignore", "-c",
                      "import audioop, sys; "
                      "sys.stdout.buffer.write(audioop.lin2alaw(sys.stdin.buffer.read(), 2))"});
        QVERIFY(python.waitForStarted());
        python.write(pcm);
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished());
        QCOMPARE(python.exitCode(), 0);
        const QByteArray reference = python.readAllStandardOutput();
        QCOMPARE(reference.size(), int(samples.size()));

        QByteArray ours(int(samples.size()), '\0');
        int count = 0;
        // pcm.size() is 131072 bytes, two per sample, which gives 65536 codes.
        QCOMPARE(EncodeG711ALaw(samples.data(), pcm.size(), reinterpret_cast<uchar*>(ours.data()),
                                &count),
                 1);
        QCOMPARE(count, int(samples.size()));
        // The first code that differs fails the slot and reports the sample, our code and the
        // reference code in hex.
        for (int i = 0; i < count; ++i) {
            if (ours[i] != reference[i])
                QFAIL(qPrintable(QStringLiteral("sample %1: 0x%2, G.711 0x%3")
                                     .arg(samples[size_t(i)])
                                     .arg(uchar(ours[i]), 2, 16, QLatin1Char('0'))
                                     .arg(uchar(reference[i]), 2, 16, QLatin1Char('0'))));
        }
    }

    void g711ALawDecodesBackToTheSignal()
    {
        QByteArray pcm;
        // One second of a 440 Hz sine at 8000 samples a second is 8000 16-bit samples, or 16000
        // bytes. It is encoded, decoded back through decodeG711, and the ratio 10 × log10(signal /
        // noise) must be above 30 dB.
        QVERIFY(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",
                           "-ac", "1", "-f", "s16le", "-"},
                          &pcm));
        QCOMPARE(pcm.size(), 16000);
        QByteArray alaw(pcm.size() / 2, 0);
        int count = 0;
        QCOMPARE(EncodeG711ALaw(reinterpret_cast<const short*>(pcm.constData()), pcm.size(),
                                reinterpret_cast<unsigned char*>(alaw.data()), &count),
                 1);
        QCOMPARE(count, 8000);
        const auto* original = reinterpret_cast<const short*>(pcm.constData());
        const QByteArray decoded = decodeG711(m_dir.path(), "alaw", alaw, 8000);
        QCOMPARE(decoded.size(), pcm.size());
        const auto* back = reinterpret_cast<const short*>(decoded.constData());
        double signal = 0;
        double noise = 0;
        for (int i = 0; i < count; ++i) {
            signal += double(original[i]) * original[i];
            noise += double(original[i] - back[i]) * (original[i] - back[i]);
        }
        QVERIFY2(10 * std::log10(signal / noise) > 30, "A-law keeps about 38 dB");
    }
};

QTEST_MAIN(TestMp4Writer)
#include "tst_mp4writer.moc"
