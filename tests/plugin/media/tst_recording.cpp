/*
 * Tests CDecodeChannel recording to MP4 in its two modes, and CPlaybackWidget recording on top of
 * it. A name ending in ".h265" or ".h265x" records in writer mode, where the MP4 is complete when
 * StopRecord returns. A ".h264" name records in raw mode: segments wait in Temp<session> under the
 * application folder and are converted and remuxed with ffmpeg after the stop. initTestCase
 * encodes the test clips once and splits them into device-style blocks. init gives each test a
 * fresh application folder and a record folder named after the test and data tag.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Mp4Probe.h"
#include "platform/ostrel/Ostrel.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/media/CChannelRecorder.h"
#include "plugin/media/CDecodeChannel.h"
#include "plugin/media/CPlaybackWidget.h"
#include "plugin/media/LocalInfo.h"
#include "tests/platform/pictor/MediaFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"

using namespace MediaFixture;

// Lets Codec travel in QTest data columns and QFETCH.
Q_DECLARE_METATYPE(MediaFixture::Codec)

namespace {

// Thirty frames with a key frame every kGop = 5 give key frames at 0, 5, 10, 15, 20 and 25, which
// the frame counts below rely on.
constexpr int kFrames = 30;
constexpr int kGop = 5;
constexpr int kRate = 25;
constexpr int kWidth = 176;
constexpr int kHeight = 144;
// Set as the session id in initTestCase, so raw segments go to Temp7 in the application folder.
constexpr int kSessionId = 7;
// 25 frames of 460,800 bytes make 11,520,000 bytes, just past 10,485,760, so the turnover lands
// after frame 25.
constexpr int kFillerBytes = 450 * 1024; // 25 such frames make more than 10 MiB

using Block = std::vector<uint8_t>;

// A clip as a device sends it: one block per picture, with the values its frame records carry.
struct Clip {
    Codec codec = Codec::H264;
    std::vector<Block> blocks;
};

Clip clipOf(const std::vector<AccessUnit>& units, Codec codec)
{
    // Encodes the access units as one device block stream with the clip's rate and size, then
    // splits it back into one block per picture.
    return Clip{codec, splitBlocks(blockStream(units, codec, kRate, kWidth, kHeight, 1714557600))};
}

OSTREL_FRAME_INFO frameRecord(const Block& block, Codec codec)
{
    OSTREL_FRAME_INFO frame{};
    // The fourth byte of the block decides whether the record says key frame; the other fields
    // copy the clip's constants.
    frame.nFrameType = block[3] == 0xFC ? OSTREL_FRAME_KEY : OSTREL_FRAME_OTHER;
    frame.pData = block.data();
    // nLength follows the block, so a truncated block gets a record that agrees with its own size.
    frame.nLength = int(block.size());
    frame.nEncodeType = codec == Codec::H264 ? OSTREL_ENCODE_H264 : OSTREL_ENCODE_H265;
    frame.nFrameRate = kRate;
    frame.nWidth = kWidth;
    frame.nHeight = kHeight;
    return frame;
}

// Feeds blocks [first, last) of the clip as the live view does: with their frame records.
void feed(CDecodeChannel& channel, const Clip& clip, int first = 0, int last = -1)
{
    // A negative last means the end of the clip, so feed(channel, clip) sends every block.
    if (last < 0)
        last = int(clip.blocks.size());
    for (int i = first; i < last; ++i) {
        const Block& block = clip.blocks[size_t(i)];
        const OSTREL_FRAME_INFO frame = frameRecord(block, clip.codec);
        // The record points into the block, which lives in the clip for the whole call.
        channel.InputData(block.data(), int(block.size()), &frame);
    }
}

// An ffmpeg of the test's own, first on PATH while the object lives; `body` follows "#!/bin/sh".
class FakeFfmpeg
{
public:
    // m_path keeps PATH as it was, for the destructor to put back.
    FakeFfmpeg(const QString& folder, const QByteArray& body) : m_path(qgetenv("PATH"))
    {
        QFile fake(folder + "/ffmpeg");
        // Any failed step leaves m_bValid false; the script is executable by its owner only.
        m_bValid = QDir().mkpath(folder) && fake.open(QIODevice::WriteOnly) &&
                   fake.write("#!/bin/sh\n" + body + "\n") > 0 &&
                   fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // PATH is changed even when writing failed, and the destructor restores it either way.
        qputenv("PATH", QFile::encodeName(folder) + ":" + m_path);
    }
    ~FakeFfmpeg() { qputenv("PATH", m_path); }
    FakeFfmpeg(const FakeFfmpeg&) = delete;
    FakeFfmpeg& operator=(const FakeFfmpeg&) = delete;
    bool isValid() const { return m_bValid; }

private:
    QByteArray m_path;
    bool m_bValid = false;
};

// A channel that plays, as the live page has it before it records.
// The grace of channels that go away, for one test.
class GoneGrace
{
public:
    // Sets the recorder-wide grace for the object's lifetime; the destructor puts back 3000 ms, so
    // one test's grace cannot reach the next.
    explicit GoneGrace(std::chrono::milliseconds grace) { CChannelRecorder::setGoneGrace(grace); }
    ~GoneGrace() { CChannelRecorder::setGoneGrace(kDefault); }
    GoneGrace(const GoneGrace&) = delete;
    GoneGrace& operator=(const GoneGrace&) = delete;

private:
    static constexpr std::chrono::milliseconds kDefault{3000};
};

std::unique_ptr<CDecodeChannel> playingChannel(int port)
{
    // Open(0), then StartPreview, since a channel that is only opened refuses to record; either
    // failure yields null for the caller's QVERIFY.
    auto channel = std::make_unique<CDecodeChannel>(port);
    if (!channel->Open(0) || !channel->StartPreview())
        return nullptr;
    return channel;
}

} // namespace

// The MP4 recordings of OEM codes 1 and 2: written as the frames come from a ".h265" name,
// collected as raw segments and remuxed after the fact from a ".h264" name.
class TestRecording : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Recreated per test, so a Temp<session> folder left by one test cannot hide the end of
    // another's raw recordings.
    std::unique_ptr<QTemporaryDir> m_app; // the program's folder, with Temp<session>
    QString m_strRecordFolder;
    Clip m_h264;
    Clip m_h265;
    Clip m_bigH264; // frames padded with filler data
    Clip m_bigH265;

    const Clip& clip(Codec codec) const { return codec == Codec::H264 ? m_h264 : m_h265; }
    const Clip& bigClip(Codec codec) const { return codec == Codec::H264 ? m_bigH264 : m_bigH265; }

    // The page's name: record folder, "\", channel number and time.
    QByteArray pageName(const QString& extension, int channel = 1) const
    {
        // Uses a backslash as the separator, as the page does. Channel 5 with ".h264" gives
        // "<folder>\05_<time>.h264", which the recorder stores as 05_<time>.mp4 in the record
        // folder.
        return QFile::encodeName(QStringLiteral("%1\\%2_20240501_100000%3")
                                     .arg(m_strRecordFolder)
                                     .arg(channel, 2, 10, QLatin1Char('0'))
                                     .arg(extension));
    }
    QString recorded(const QString& fileName) const
    {
        return QDir(m_strRecordFolder).filePath(fileName);
    }
    QStringList recordFiles() const { return QDir(m_strRecordFolder).entryList(QDir::Files); }
    QString tempFolder() const
    {
        return QDir(m_app->path()).filePath(QStringLiteral("Temp%1").arg(kSessionId));
    }
    // The temporary folder exists only while some raw recording is unfinished, so its absence
    // means every conversion and remux is done.
    bool rawRecordingsFinished() const { return !QFileInfo::exists(tempFolder()); }

    QString logText() const
    {
        // Flushing first makes lines written from the recorder's thread visible in the files read
        // below.
        LightWeightLog::getInstance()->flush();
        QString text;
        for (const QFileInfo& file :
             QDir(m_dir.filePath("Log/Plugin")).entryInfoList({"*.log"}, QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(log.readAll());
        }
        return text;
    }

    static void verifyVideo(const QString& file, const QString& codec, int frames)
    {
        const QList<Mp4Probe::Stream> streams = Mp4Probe::streams(file);
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].codec, codec);
        QCOMPARE(streams[0].width, kWidth);
        QCOMPARE(streams[0].height, kHeight);
        // packets counts what the container holds; decoding every reference picture checks that
        // each packet actually plays.
        QCOMPARE(streams[0].packets, frames);
        QCOMPARE(int(referencePictures(file, kWidth, kHeight).size()), frames);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        LightWeightLog::initInstance(m_dir.path());
        // The JSON makes the data center report OEM code 1, checked on the next line.
        CDataCenter::getInstance()->InitSDKInfo(
            QStringLiteral("{\"MainType\":35,\"OemID\":\"O60\"}"));
        QCOMPARE(CDataCenter::getInstance()->oemCode(), 1);
        CDataCenter::getInstance()->setSessionId(kSessionId);

        // The same synthetic source is encoded once in each codec with kGop; each must yield
        // exactly kFrames access units.
        const QString source = QStringLiteral("testsrc=size=176x144:rate=25");
        QVERIFY(encodeRaw(m_dir.filePath("clip.h264"), source, kFrames, Codec::H264, kGop));
        QVERIFY(encodeRaw(m_dir.filePath("clip.h265"), source, kFrames, Codec::H265, kGop));
        for (Codec codec : {Codec::H264, Codec::H265}) {
            const std::vector<AccessUnit> units =
                accessUnits(m_dir.filePath(codec == Codec::H264 ? "clip.h264" : "clip.h265"));
            QCOMPARE(int(units.size()), kFrames);
            // The big clips are the same pictures, each padded with kFillerBytes of filler, so
            // they decode alike but pass 10 MiB within 25 frames.
            std::vector<AccessUnit> big = units;
            for (AccessUnit& unit : big)
                unit.data = Mp4Probe::withFiller(unit.data, codec, kFillerBytes);
            (codec == Codec::H264 ? m_h264 : m_h265) = clipOf(units, codec);
            (codec == Codec::H264 ? m_bigH264 : m_bigH265) = clipOf(big, codec);
        }
    }

    void init()
    {
        m_app = std::make_unique<QTemporaryDir>();
        QVERIFY(m_app->isValid());
        LocalSettings::setApplicationFolder(m_app->path());
        // Test function plus data tag means no two rows share a record folder.
        m_strRecordFolder = m_dir.filePath(
            QStringLiteral("rec%1").arg(QTest::currentTestFunction()) + QTest::currentDataTag());
    }

    void writerModeFinishesTheFileAtTheStop_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("codecName");
        QTest::newRow("H.265 channel") << Codec::H265 << ".h265"
                                       << "hevc";
        // The playback page's ".h265x" name records in writer mode too.
        QTest::newRow("playback name") << Codec::H265 << ".h265x"
                                       << "hevc";
        // H.264 frames under an ".h265" name still become an h264 stream: the mode follows the
        // name, the codec follows the frames.
        QTest::newRow("H.264 frames") << Codec::H264 << ".h265"
                                      << "h264";
    }

    void writerModeFinishesTheFileAtTheStop()
    {
        QFETCH(Codec, codec);
        QFETCH(QString, extension);
        QFETCH(QString, codecName);
        auto channel = playingChannel(3);
        QVERIFY(channel);
        // The constructor's port does not enter the file name; the name's channel 1 gives 01.
        QVERIFY(channel->StartRecord(pageName(extension), 0));
        QVERIFY(channel->IsRecording());
        feed(*channel, clip(codec));
        // The first stop returns 1 for a finished file; a second has nothing to stop and returns
        // 0.
        QCOMPARE(channel->StopRecord(), 1);
        QVERIFY(!channel->IsRecording());
        QCOMPARE(channel->StopRecord(), 0);
        // Complete at once, while the channel lives on.
        QCOMPARE(recordFiles(), QStringList{"01_20240501_100000.mp4"});
        verifyVideo(recorded("01_20240501_100000.mp4"), codecName, kFrames);
        // H.265 is tagged hvc1 in the MP4.
        if (codec == Codec::H265)
            QCOMPARE(Mp4Probe::streams(recorded("01_20240501_100000.mp4"))[0].tag,
                     QStringLiteral("hvc1"));
        // Writer mode never creates the temporary folder.
        QVERIFY(!QFileInfo::exists(tempFolder()));
    }

    void rawModeRemuxesAfterTheStop_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("frames");
        // With key frames every 5, feeding 0 to 27 keeps 27 frames and 0 to 3 keeps 3. Starting at
        // 2 makes the recording begin at key frame 5, so frames 5 to 29 make 25.
        QTest::newRow("whole key-frame intervals") << 0 << kFrames << kFrames;
        QTest::newRow("stop between key frames") << 0 << 27 << 27;
        QTest::newRow("stop after the first key frame") << 0 << 3 << 3;
        QTest::newRow("start between key frames") << 2 << kFrames << kFrames - kGop;
    }

    void rawModeRemuxesAfterTheStop()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, frames);
        auto channel = playingChannel(4);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h264", 5), 0));
        // The MP4 name is taken from the start; the raw file fills in the hidden folder.
        QCOMPARE(recordFiles(), QStringList{"05_20240501_100000.mp4"});
        // The raw segment is named after the MP4, with .raw.h264, inside Temp7.
        QVERIFY(QFileInfo::exists(tempFolder() + "/05_20240501_100000.raw.h264"));
        feed(*channel, m_h264, first, last);
        QCOMPARE(channel->StopRecord(), 1);
        // Conversion runs after StopRecord returns, so the test waits for the temporary folder to
        // go.
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        QCOMPARE(recordFiles(), QStringList{"05_20240501_100000.mp4"});
        verifyVideo(recorded("05_20240501_100000.mp4"), "h264", frames);
        // The plugin log names the temporary folder it used.
        QVERIFY(logText().contains(QStringLiteral("Path=%1").arg(tempFolder())));
    }

    // A recording the disk cuts short ends at the refused write and its stop fails; what is
    // left of it is only MP4 files that play whole.
    void aRecordingTheDiskCutShort_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QString>("extension");
        QTest::newRow("writer mode") << Codec::H265 << ".h265";
        QTest::newRow("raw mode") << Codec::H264 << ".h264";
    }

    void aRecordingTheDiskCutShort()
    {
        QFETCH(Codec, codec);
        QFETCH(QString, extension);
        auto channel = playingChannel(8);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(extension, 9), 0));
        {
            // The recording runs under a 4096-byte FileSizeLimit for this block only, so a write
            // fails partway and StopRecord reports 0.
            FileSizeLimit full(4096);
            feed(*channel, clip(codec));
            QCOMPARE(channel->StopRecord(), 0);
            QVERIFY(!channel->IsRecording());
        }
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        // Whatever remains must be MP4 whose every packet decodes; leftover raw or partial files
        // would fail these checks.
        for (const QString& file : recordFiles()) {
            QVERIFY2(file.endsWith(".mp4"), qPrintable(file));
            const QList<Mp4Probe::Stream> streams = Mp4Probe::streams(recorded(file));
            QCOMPARE(streams.size(), 1);
            QVERIFY(streams[0].packets > 0);
            QCOMPARE(int(referencePictures(recorded(file), kWidth, kHeight).size()),
                     streams[0].packets);
        }
        // The channel records again.
        QVERIFY(channel->StartRecord(pageName(extension, 10), 0));
        QCOMPARE(channel->StopRecord(), 1);
    }

    void refusedStartsChangeNothing()
    {
        // Opened but not previewing.
        auto channel = std::make_unique<CDecodeChannel>(6);
        QVERIFY(channel->Open(0));
        // A stopped channel records nothing.
        QCOMPARE(channel->StartRecord(pageName(".h264"), 0), 0);
        QCOMPARE(channel->StartRecord(pageName(".h265"), 0), 0);
        QVERIFY(!channel->IsRecording());
        QVERIFY(channel->StartPreview());
        // Only ".h26" names are recorded, and a refused name makes no folder.
        QCOMPARE(channel->StartRecord(pageName(".avi"), 0), 0);
        // The folder part ends in ".h264" but the file is ".avi": only the file name's suffix
        // counts, and the start is refused.
        const QByteArray inFolder = QFile::encodeName(m_strRecordFolder + ".h264\\01_x.avi");
        QCOMPARE(channel->StartRecord(inFolder, 0), 0);
        QVERIFY(!channel->IsRecording());
        QVERIFY(!QFileInfo::exists(m_strRecordFolder));
        QVERIFY(!QFileInfo::exists(m_strRecordFolder + ".h264"));
        // A second start leaves the running recording as it is.
        QVERIFY(channel->StartRecord(pageName(".h265"), 0));
        feed(*channel, m_h265, 0, 10);
        // Neither another name nor a raw-mode name replaces the running writer-mode recording, so
        // 10 + 20 frames end in one 30-frame file.
        QCOMPARE(channel->StartRecord(pageName(".h265", 2), 0), 0);
        QCOMPARE(channel->StartRecord(pageName(".h264", 2), 0), 0);
        QVERIFY(channel->IsRecording());
        feed(*channel, m_h265, 10);
        QVERIFY(channel->StopRecord());
        QCOMPARE(recordFiles(), QStringList{"01_20240501_100000.mp4"});
        verifyVideo(recorded("01_20240501_100000.mp4"), "hevc", kFrames);
    }

    // Device playback hands its stream without frame records, in chunks of any size, and may
    // be recorded from the middle of a block: its frames are recorded all the same.
    void streamsWithoutFrameRecordsAreRecorded_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<int>("chunk"); // bytes per call, 0 for whole blocks
        QTest::addColumn<QString>("codecName");
        QTest::newRow("H.265 in whole blocks") << Codec::H265 << 0 << "hevc";
        QTest::newRow("H.264 in chunks of 1000") << Codec::H264 << 1000 << "h264";
        QTest::newRow("H.265 in chunks of 7") << Codec::H265 << 7 << "hevc";
    }

    void streamsWithoutFrameRecordsAreRecorded()
    {
        QFETCH(Codec, codec);
        QFETCH(int, chunk);
        QFETCH(QString, codecName);
        auto channel = playingChannel(65);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h265"), 0));
        std::vector<Block> chunks;
        // Block 3 is not a key frame, so its tail puts data from mid-frame ahead of the first key
        // frame.
        const Block& before = clip(codec).blocks[3];
        // The tail of a block, past its header; the block may be shorter than 100 bytes.
        chunks.emplace_back(before.end() - std::min<size_t>(100, before.size() / 2), before.end());
        for (const Block& block : clip(codec).blocks) {
            // A chunk size of 7 splits a 1000-byte block into 143 calls, the last of 6 bytes.
            const size_t step = chunk ? size_t(chunk) : block.size();
            for (size_t at = 0; at < block.size(); at += step)
                chunks.emplace_back(block.begin() + at,
                                    block.begin() + std::min(block.size(), at + step));
        }
        for (const Block& part : chunks)
            channel->InputData(part.data(), int(part.size()));
        QCOMPARE(channel->StopRecord(), 1);
        QCOMPARE(recordFiles(), QStringList{"01_20240501_100000.mp4"});
        verifyVideo(recorded("01_20240501_100000.mp4"), codecName, kFrames);
    }

    void blocksThatDoNotMatchTheirFrameRecordsAreNotRecorded()
    {
        auto channel = playingChannel(15);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h265"), 0));
        // A 20-byte piece of key block 0, given a record of its own 20 bytes.
        Block cut(m_h265.blocks[0].begin(), m_h265.blocks[0].begin() + 20);
        OSTREL_FRAME_INFO frame = frameRecord(cut, Codec::H265);
        channel->InputData(cut.data(), int(cut.size()), &frame);
        frame = frameRecord(m_h265.blocks[1], Codec::H265);
        // Block 1 is not a key frame, yet its record is marked key.
        frame.nFrameType = OSTREL_FRAME_KEY;
        channel->InputData(m_h265.blocks[1].data(), int(m_h265.blocks[1].size()), &frame);
        QVERIFY(channel->StopRecord());
        // Neither block is recorded, so no file is made at all.
        QVERIFY(recordFiles().isEmpty());
    }

    // A new recording never waits for the last one's conversion and remux: they go on on the
    // channel's own thread.
    void aNewRecordingStartsWhileTheLastIsFinished()
    {
        // An ffmpeg that waits for the test before it converts.
        const QString bin = m_app->filePath("bin");
        const QByteArray folder = QFile::encodeName(bin);
        // The script marks that it runs, waits for a release file, then hands its arguments to the
        // system ffmpeg.
        auto ffmpeg = std::make_unique<FakeFfmpeg>(
            bin, "touch '" + folder + "/running'\nwhile [ ! -e '" + folder +
                     "/release' ]; do sleep 0.02; done\nexec /usr/bin/ffmpeg \"$@\"");
        QVERIFY(ffmpeg->isValid());

        auto channel = playingChannel(16);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h264"), 0));
        // Ten H.265 frames in a raw H.264 recording form a segment to convert, so ffmpeg runs
        // after the stop.
        feed(*channel, m_h265, 0, 10);
        feed(*channel, m_h264, 10, kFrames);
        QVERIFY(channel->StopRecord());
        const bool converting = waitUntil([&] { return QFileInfo::exists(bin + "/running"); });
        // The start comes while the script still waits, so a 1 here means it did not wait for the
        // conversion.
        const int started = channel->StartRecord(pageName(".h264"), 0);
        // The release is written before any check, so a failing check cannot leave the script
        // looping; resetting the fake then restores PATH.
        QFile(bin + "/release").open(QIODevice::WriteOnly);
        ffmpeg.reset();
        QVERIFY(converting);
        QCOMPARE(started, 1);
        QVERIFY(channel->IsRecording());
        feed(*channel, m_h264, 0, 10);
        QVERIFY(channel->StopRecord());
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        // The second take reuses the same name and gets "_2".
        QCOMPARE(recordFiles(),
                 (QStringList{"01_20240501_100000.mp4", "01_20240501_100000_2.mp4"}));
        // 10 converted H.265 frames plus 20 H.264 ones make 30 h264 frames.
        verifyVideo(recorded("01_20240501_100000.mp4"), "h264", kFrames);
        verifyVideo(recorded("01_20240501_100000_2.mp4"), "h264", 10);
    }

    // The playback page records device playback into MP4 files as the live view does, whatever
    // the record type; a local file it cannot record is refused rather than answered with a
    // recording that never gets a frame.
    void thePlaybackPageRecordsMp4Files_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("recordType");
        // Kinds 1 and 2 are device playback; record types 0 and 2 both yield MP4.
        QTest::newRow("device playback, record type 0") << 1 << 0;
        QTest::newRow("device playback, record type 2") << 2 << 2;
        QTest::newRow("a local file") << int(CPlaybackWidget::KIND_LOCAL_FILE) << 0;
    }

    void thePlaybackPageRecordsMp4Files()
    {
        QFETCH(int, kind);
        QFETCH(int, recordType);
        CPlaybackWidget page;
        page.SetPlaybackType(kind);
        // Channel 2 appears as 03 in file names.
        page.SetPlaybackChannel(2, 0);
        const bool localFile = kind == CPlaybackWidget::KIND_LOCAL_FILE;
        if (localFile)
            QCOMPARE(page.BeginLocalPlay(0, QFile::encodeName(m_dir.filePath("clip.h264")), nullptr,
                                         nullptr),
                     1);
        QCOMPARE(page.PlaybackPlay(0, 0), 0);
        const QByteArray folder = QFile::encodeName(m_strRecordFolder);
        // Only the folder is given; the page adds the channel and time to the name.
        const int started = page.Record(0, recordType, true, folder.constData());
        QCOMPARE(started != 0, !localFile);
        QCOMPARE(page.IsRecording(0), !localFile);
        if (localFile) {
            QVERIFY(!QFileInfo::exists(m_strRecordFolder));
            return;
        }
        for (const Block& block : m_h264.blocks)
            QCOMPARE(page.InputData(0, block.data(), int(block.size())), 0);
        // Stop returns nonzero once the MP4 is written from blocks given without frame records.
        QVERIFY(page.Record(0, recordType, false, nullptr) != 0);
        const QStringList files = recordFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^03_\\d{8}_\\d{6}\\.mp4$").match(files[0]).hasMatch(),
                 qPrintable(files[0]));
        verifyVideo(recorded(files[0]), "h264", kFrames);
    }

    // A failed stop has ended the cell's recording all the same: the next request starts one.
    void thePlaybackPageTellsARecordingTheDiskCutShort()
    {
        CPlaybackWidget page;
        page.SetPlaybackType(1); // device playback
        page.SetPlaybackChannel(2, 0);
        QCOMPARE(page.PlaybackPlay(0, 0), 0);
        const QByteArray folder = QFile::encodeName(m_strRecordFolder);
        QVERIFY(page.Record(0, 0, true, folder.constData()) != 0);
        {
            FileSizeLimit full(4096);
            for (const Block& block : m_h264.blocks)
                QCOMPARE(page.InputData(0, block.data(), int(block.size())), 0);
            // The stop under the limit returns 0, yet the cell has stopped recording, so the next
            // start succeeds.
            QCOMPARE(page.Record(0, 0, false, nullptr), 0);
        }
        QVERIFY(!page.IsRecording(0));
        QVERIFY(page.Record(0, 0, true, folder.constData()) != 0);
        QVERIFY(page.IsRecording(0));
        QVERIFY(page.Record(0, 0, false, nullptr) != 0);
    }

    void recordingsBegunInOneSecondKeepApart_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("writer") << ".h265";
        QTest::newRow("raw") << ".h264";
    }

    void recordingsBegunInOneSecondKeepApart()
    {
        QFETCH(QString, extension);
        const Clip& source = extension == ".h265" ? m_h265 : m_h264;
        auto channel = playingChannel(7);
        QVERIFY(channel);
        // The live page restarts a recording with a stop and a start at once.
        for (int take = 0; take < 2; ++take) {
            QVERIFY(channel->StartRecord(pageName(extension), 0));
            // Take 0 feeds 10 frames and take 1 feeds 20, each from key frame 0.
            feed(*channel, source, 0, 10 + take * 10);
            QVERIFY(channel->StopRecord());
        }
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        // Both takes share the same name, so the second file gets "_2" in either mode.
        QCOMPARE(recordFiles(),
                 (QStringList{"01_20240501_100000.mp4", "01_20240501_100000_2.mp4"}));
        const QString codec = extension == ".h265" ? "hevc" : "h264";
        verifyVideo(recorded("01_20240501_100000.mp4"), codec, 10);
        verifyVideo(recorded("01_20240501_100000_2.mp4"), codec, 20);
    }

    void h265SegmentsJoinAnH264Recording()
    {
        auto channel = playingChannel(8);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h264"), 0));
        feed(*channel, m_h264, 0, 10);
        feed(*channel, m_h265, 10, 20); // the device switched codecs
        feed(*channel, m_h264, 20, kFrames);
        QVERIFY(channel->StopRecord());
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        QCOMPARE(recordFiles(), QStringList{"01_20240501_100000.mp4"});
        // The H.265 middle is converted and joined, so the MP4 is one h264 stream of all 30
        // frames.
        verifyVideo(recorded("01_20240501_100000.mp4"), "h264", kFrames);
    }

    void aFailedConversionKeepsItsSegment()
    {
        // An ffmpeg that fails comes first on the path.
        auto ffmpeg = std::make_unique<FakeFfmpeg>(m_app->filePath("bin"), "exit 1");
        QVERIFY(ffmpeg->isValid());

        auto channel = playingChannel(9);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h264"), 0));
        feed(*channel, m_h264, 0, 10);
        feed(*channel, m_h265, 10, 20);
        feed(*channel, m_h264, 20, kFrames);
        QVERIFY(channel->StopRecord());
        // The wait ends before the fake is removed, so the conversion runs the failing script.
        const bool finished = waitUntil([&] { return rawRecordingsFinished(); });
        ffmpeg.reset();
        QVERIFY(finished);

        // The H.265 segment is kept as it came, beside the recording.
        const QStringList files = recordFiles();
        QVERIFY2(files.size() == 2, qPrintable(files.join(' ')));
        QVERIFY(files.contains("01_20240501_100000.mp4"));
        // The two H.264 parts, 10 + 10 frames, are still remuxed into the recording.
        verifyVideo(recorded("01_20240501_100000.mp4"), "h264", 20);
        const QStringList kept =
            files.filter(QRegularExpression("^10_\\d{8}_\\d{6}(_\\d+)?\\.h265$"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(int(referencePictures(recorded(kept[0]), kWidth, kHeight).size()), 10);
        // The failed conversion is logged.
        QVERIFY(logText().contains("ffmpeg failed on"));
    }

    void filesTurnOverAtTenMebibytes_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<Codec>("codec");
        QTest::newRow("writer") << ".h265" << Codec::H265;
        QTest::newRow("raw") << ".h264" << Codec::H264;
    }

    void filesTurnOverAtTenMebibytes()
    {
        QFETCH(QString, extension);
        QFETCH(Codec, codec);
        auto channel = playingChannel(10);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(extension), 0));
        feed(*channel, bigClip(codec));
        QVERIFY(channel->StopRecord());
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        // The first file has the page's name, the next one the time it began.
        QStringList files = recordFiles();
        // 25 big frames pass 10 MiB, so the file turns over at key frame 25, and the last 5 frames
        // form a second file named by its own start time.
        QCOMPARE(files.size(), 2);
        QVERIFY(files.removeOne("01_20240501_100000.mp4"));
        QVERIFY2(QRegularExpression("^01_\\d{8}_\\d{6}\\.mp4$").match(files[0]).hasMatch(),
                 qPrintable(files[0]));
        // 10485760 is 10 × 1024 × 1024 bytes.
        QVERIFY(QFileInfo(recorded("01_20240501_100000.mp4")).size() > 10485760);
        const QString codecName = codec == Codec::H264 ? "h264" : "hevc";
        verifyVideo(recorded("01_20240501_100000.mp4"), codecName, 25);
        verifyVideo(recorded(files[0]), codecName, 5);
    }

    void aChannelGoingAwayFinishesItsRecording_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<Codec>("lastCodec");
        QTest::addColumn<QString>("codecName");
        QTest::newRow("writer") << ".h265" << Codec::H265 << "hevc";
        QTest::newRow("raw") << ".h264" << Codec::H264 << "h264";
        QTest::newRow("raw with a segment to convert") << ".h264" << Codec::H265 << "h264";
    }

    void aChannelGoingAwayFinishesItsRecording()
    {
        QFETCH(QString, extension);
        QFETCH(Codec, lastCodec);
        QFETCH(QString, codecName);
        // However long ffmpeg takes on a busy machine: cutting it short is the next test's.
        const GoneGrace longGrace(std::chrono::minutes(1));
        auto channel = playingChannel(11);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(extension), 0));
        feed(*channel, extension == ".h265" ? m_h265 : m_h264, 0, 10);
        feed(*channel, clip(lastCodec), 10, 17); // stopped by nobody, between key frames
        // Destroying the channel without StopRecord finishes the recording before the destructor
        // returns, since the folder is checked with no wait.
        channel.reset();
        QVERIFY(rawRecordingsFinished());
        QCOMPARE(recordFiles(), QStringList{"01_20240501_100000.mp4"});
        // 10 + 7 frames; in the third row the last 7 come from an H.265 segment converted to
        // H.264.
        verifyVideo(recorded("01_20240501_100000.mp4"), codecName, 17);
    }

    // A conversion still running when its channel goes away is given up after the grace; its
    // segment is kept as it came, beside the recording.
    void aChannelGoingAwayCutsAStuckConversionShort()
    {
        // This fake ffmpeg does not finish in time, so only the 100 ms grace ends the wait.
        auto ffmpeg = std::make_unique<FakeFfmpeg>(m_app->filePath("bin"), "exec sleep 60");
        QVERIFY(ffmpeg->isValid());
        const GoneGrace shortGrace(std::chrono::milliseconds(100));
        auto channel = playingChannel(12);
        QVERIFY(channel);
        QVERIFY(channel->StartRecord(pageName(".h264"), 0));
        feed(*channel, m_h264, 0, 10);
        feed(*channel, m_h265, 10, 20);
        QElapsedTimer elapsed;
        elapsed.start();
        channel.reset();
        // Destruction must end well within 30 s, far below the script's 60 s.
        QVERIFY2(elapsed.elapsed() < 30000, qPrintable(QString::number(elapsed.elapsed())));
        ffmpeg.reset();
        QVERIFY(rawRecordingsFinished());
        const QStringList files = recordFiles();
        QVERIFY2(files.size() == 2, qPrintable(files.join(' ')));
        // Only the 10 H.264 frames are in the MP4; the 10 H.265 ones stay as a .h265 file.
        verifyVideo(recorded("01_20240501_100000.mp4"), "h264", 10);
        QCOMPARE(files.filter(QRegularExpression("\\.h265$")).size(), 1);
    }

    void stopsAndStartsWhileFramesArrive_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<Codec>("codec");
        QTest::newRow("writer") << ".h265" << Codec::H265;
        QTest::newRow("raw") << ".h264" << Codec::H264;
    }

    void stopsAndStartsWhileFramesArrive()
    {
        QFETCH(QString, extension);
        QFETCH(Codec, codec);
        auto channel = playingChannel(14);
        QVERIFY(channel);
        // The device library's thread sends the clip a few times over, at 500 frames a second,
        // while the page toggles the recording.
        const Clip& source = clip(codec);
        // 180 frames at one every 2 ms. The loop starts no take once 120 have been fed, so the
        // last take can end before the device thread does.
        const int total = 6 * kFrames;
        std::atomic<int> fed{0};
        // The device thread feeds one block per iteration, cycling through the clip.
        std::thread device([&] {
            for (int i = 0; i < total; ++i) {
                feed(*channel, source, i % kFrames, i % kFrames + 1);
                ++fed;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        int takes = 0;
        while (fed < total - 2 * kFrames) {
            // Only accepted starts count as takes.
            if (channel->StartRecord(pageName(extension), 0))
                ++takes;
            const int from = fed;
            // Each take lasts about one clip, 30 frames, of device time.
            waitUntil([&] { return fed >= from + kFrames; });
            channel->StopRecord();
        }
        // The thread is joined before the channel is destroyed, so no feed reaches a deleted
        // channel.
        device.join();
        // Destroying the channel finishes any raw conversion, so the files checked below are
        // final.
        channel.reset();
        QVERIFY(takes >= 3);
        // Every file is whole: its frames all decode.
        const QStringList files = recordFiles();
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            QVERIFY2(file.endsWith(".mp4"), qPrintable(file));
            const int packets = Mp4Probe::streams(recorded(file)).value(0).packets;
            QVERIFY(packets > 0);
            QCOMPARE(int(referencePictures(recorded(file), kWidth, kHeight).size()), packets);
        }
    }

    void channelsShareTheTemporaryFolder()
    {
        auto first = playingChannel(12);
        auto second = playingChannel(13);
        QVERIFY(first && second);
        // Names 13 and 14 keep the two channels' files apart.
        QVERIFY(first->StartRecord(pageName(".h264", 13), 0));
        QVERIFY(second->StartRecord(pageName(".h264", 14), 0));
        feed(*first, m_h264, 0, 10);
        feed(*second, m_h264, 0, 10);
        QVERIFY(first->StopRecord());
        // The first recording is finished while the second one goes on in the same folder.
        QVERIFY(waitUntil(
            [&] { return !QFileInfo::exists(tempFolder() + "/13_20240501_100000.raw.h264"); }));
        verifyVideo(recorded("13_20240501_100000.mp4"), "h264", 10);
        feed(*second, m_h264, 10);
        QVERIFY(second->StopRecord());
        QVERIFY(waitUntil([&] { return rawRecordingsFinished(); }));
        verifyVideo(recorded("14_20240501_100000.mp4"), "h264", kFrames);
    }
};

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
