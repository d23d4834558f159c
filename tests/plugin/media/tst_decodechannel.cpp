/*
 * Drives CDecodeChannel against the decoding library with real pictures and checks both its return
 * values and the lines it writes to the log. initTestCase must run first: it encodes a 50-picture
 * H.264 clip, wraps it into the library's block stream stamped with a fixed local start time, and
 * saves the same bytes as a file for local play. Live, playback and file channels each use their
 * own port, and every slot closes or drops what it opens so that the next slot can open the same
 * port again. logText and feedAll are the shared helpers for reading the log and for waiting on
 * decoding.
 */
#include <QDateTime>
#include <QDirIterator>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/media/CDecodeChannel.h"
#include "plugin/media/LocalInfo.h"
#include "tests/platform/pictor/MediaFixture.h"

using namespace MediaFixture;

namespace {

// feedAll waits for this many more decoded pictures, and the AVI conversion must give back as
// many.
constexpr int kPictures = 50;
// The picture rate written into the stream blocks.
constexpr int kRate = 25;
// Each port is used by several slots in turn, and a port can be opened only once, so a slot that
// left it open would make the next Open on it fail.
constexpr int kLivePort = 5;
constexpr int kPlaybackPort = 65;
constexpr int kFilePort = 129;

// Holds what the last call of the draw callback received; the slot reads it only after calls has
// risen above zero.
struct Drawn {
    int calls = 0;
    int value = -1;
    quintptr window = 0;
    bool painterActive = false;
};

// Draw callback handed to SetDrawCallback, where pUser is the Drawn given there. The painter's
// state is read during the call, because the painter itself is not kept.
void recordDrawing(int nValue, QPainter* painter, quintptr hWnd, void* pUser)
{
    auto* drawn = static_cast<Drawn*>(pUser);
    ++drawn->calls;
    drawn->value = nValue;
    drawn->window = hWnd;
    drawn->painterActive = painter->isActive();
}

// Progress callback for ChangeFileFormat: the flag is raised only on the call where current equals
// total, and storeRelease pairs with the slot's loadAcquire.
void noteConverted(int current, int total, void* user)
{
    if (current == total)
        static_cast<QAtomicInt*>(user)->storeRelease(1);
}

// The library's count of decoded pictures on a port, which is -1 once the port is closed.
int decoded(int port)
{
    return PICTOR_GetBufferValue(port, PICTOR_BUF_DECODED_PICTURES);
}

} // namespace

// The decode channel over the decoding library: opening, play states and control, positions
// in a playback's time range, colours, regions, the drawer and recording.
class TestDecodeChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::vector<uint8_t> m_stream; // 50 pictures from 2024-05-01 10:00:00 local time
    QString m_file;
    // Seconds since the epoch of the stream's start; it is cut to 32 bits when stamped into the
    // blocks.
    qint64 m_nStart = 0;

    // Flushes the log first, so lines written just before are on disk. Then it joins every .log
    // file under the folder, subfolders included, and skips files that will not open.
    QString logText() const
    {
        LightWeightLog::getInstance()->flush();
        QString text;
        QDirIterator files(m_dir.path(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Counts from the pictures decoded before the call, since the port may already have decoded
    // some in this open, and gives up after 10 seconds.
    void feedAll(CDecodeChannel& channel)
    {
        const int before = decoded(channel.GetPort());
        QVERIFY(channel.InputData(m_stream.data(), int(m_stream.size())));
        QVERIFY(QTest::qWaitFor([&] { return decoded(channel.GetPort()) == before + kPictures; },
                                10000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The log goes into the scratch folder, where logText looks for it.
        LightWeightLog::initInstance(m_dir.path());
        const QString raw = m_dir.filePath("clip.h264");
        QVERIFY(
            encodeRaw(raw, QStringLiteral("testsrc=size=176x144:rate=25"), kPictures, Codec::H264));
        m_nStart = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::LocalTime).toSecsSinceEpoch();
        m_stream = blockStream(accessUnits(raw), Codec::H264, kRate, 176, 144, uint32_t(m_nStart));
        m_file = m_dir.filePath("clip.h265x");
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(m_stream.data()), qint64(m_stream.size()));
    }

    void openTwiceKeepsThePortAndBuffersFollowTheStreamType_data()
    {
        QTest::addColumn<int>("streamType");
        QTest::addColumn<int>("bufferBytes");
        // Stream type 1 gets the smaller buffer; 7 shows that any type other than 1 gets type 0's
        // size.
        QTest::newRow("main stream") << 0 << 4096000;
        QTest::newRow("extra stream") << 1 << 2048000;
        QTest::newRow("any other type") << 7 << 4096000;
    }

    void openTwiceKeepsThePortAndBuffersFollowTheStreamType()
    {
        QFETCH(int, streamType);
        QFETCH(int, bufferBytes);
        CDecodeChannel channel(kLivePort);
        // Close on a channel that was never opened still reports 1.
        QCOMPARE(channel.Close(), 1); // not open: nothing to do
        QCOMPARE(channel.Open(streamType), 1);
        // A second Open on the same channel also returns 1 and must not open the port again.
        QCOMPARE(channel.Open(streamType), 1);
        QVERIFY(channel.IsOpened());
        // The buffer size only reaches the log, as "size=N res=1", so the expected size is looked
        // for there.
        QVERIFY(logText().contains(QStringLiteral("size=%1 res=1").arg(bufferBytes)));
        QCOMPARE(channel.Close(), 1);
        QVERIFY(!channel.IsOpened());
        QCOMPARE(PICTOR_GetSourceBufferRemain(kLivePort), -1); // the port is closed
    }

    // Both halves drop a channel without calling Close or StopLocalPlay. Reopening the same port,
    // by a new channel or by the library directly, works only if the destructor released it.
    void aDroppedChannelFreesItsPort()
    {
        // The colour page stops its preview and deletes the channel, then opens a new one on
        // the same port.
        constexpr int kColourPort = 320;
        {
            CDecodeChannel first(kColourPort);
            QVERIFY(first.Open(0));
            QVERIFY(first.StartPreview());
            QVERIFY(first.StopPreview());
        }
        CDecodeChannel second(kColourPort);
        QVERIFY(second.Open(0));
        QVERIFY(second.Close());
        {
            CDecodeChannel local(kFilePort);
            QVERIFY(local.BeginLocalPlay(QFile::encodeName(m_file), nullptr, nullptr));
        }
        // Opening the file port straight through the library fails if the dropped local-play
        // channel still holds it.
        QVERIFY(PICTOR_OpenFile(kFilePort, QFile::encodeName(m_file).constData()));
        QVERIFY(PICTOR_CloseFile(kFilePort));
    }

    void startAndStopOnlyChangeWhatNeedsChanging()
    {
        CDecodeChannel channel(kLivePort);
        // StopPreview on a stopped channel reports 0, while StartPreview on a playing one reports
        // 1: the two calls treat the no-change case differently.
        QCOMPARE(channel.StopPreview(), 0); // already stopped
        QVERIFY(channel.Open(0));
        QCOMPARE(channel.StartPreview(), 1);
        QCOMPARE(channel.GetPlayState(), int(CDecodeChannel::PLAY_NORMAL));
        QCOMPARE(channel.StartPreview(), 1); // already playing
        feedAll(channel);
        int width = 0, height = 0;
        QVERIFY(channel.GetPictureSize(width, height));
        QCOMPARE(QSize(width, height), QSize(176, 144));
        QVERIFY(channel.QueryPlayState());
        QCOMPARE(channel.StopPreview(), 1);
        QCOMPARE(channel.GetPlayState(), int(CDecodeChannel::PLAY_STOPPED));
        QVERIFY(channel.IsOpened()); // stopping leaves the stream open
        QVERIFY(channel.Close());
    }

    // PlayControl returns the channel's state after the command. For 48, 49, 17 and 33 the code
    // itself comes back, and a command that needs no library call, such as play while already
    // playing, changes nothing.
    void playControlFollowsTheCommands()
    {
        CDecodeChannel channel(kFilePort);
        QAtomicInt ends;
        // The wait further down needs ends to reach 1 through countFileEnd.
        QVERIFY(channel.BeginLocalPlay(QFile::encodeName(m_file), countFileEnd, &ends));
        QCOMPARE(channel.PlayControl(0), int(CDecodeChannel::PLAY_STOPPED)); // no call when stopped
        QVERIFY(channel.StartPlayback(true));
        QCOMPARE(channel.PlayControl(0), int(CDecodeChannel::PLAY_NORMAL)); // no call when playing
        QCOMPARE(channel.PlayControl(2), int(CDecodeChannel::PLAY_PAUSE));
        QCOMPARE(channel.PlayControl(0), int(CDecodeChannel::PLAY_NORMAL)); // resumes
        QCOMPARE(channel.PlayControl(48), 48);
        QCOMPARE(channel.PlayControl(48), 48);
        QVERIFY(QTest::qWaitFor([&] { return channel.GetFilePos() > 0; }, 5000));
        QCOMPARE(channel.PlayControl(49), 49);
        QCOMPARE(channel.PlayControl(17), 17); // play, then two slower steps
        QCOMPARE(channel.PlayControl(2), int(CDecodeChannel::PLAY_PAUSE));
        QCOMPARE(channel.PlayControl(7), int(CDecodeChannel::PLAY_PAUSE)); // unknown: nothing
        // One play and two faster steps: two more steps reach the top speed, a third fails.
        QCOMPARE(channel.PlayControl(33), 33);
        // After 33's two faster steps, these two reach the top speed, so the whole file plays out
        // within the wait below; the third Fast fails.
        QVERIFY(PICTOR_Fast(kFilePort));
        QVERIFY(PICTOR_Fast(kFilePort));
        QVERIFY(!PICTOR_Fast(kFilePort));
        QVERIFY(QTest::qWaitFor([&] { return ends.loadAcquire() == 1; }, 10000));
        // Once the file has ended the position is exactly 1.0, and SetPlayPos still accepts a new
        // place.
        QCOMPARE(channel.GetFilePos(), 1.0f);
        QCOMPARE(channel.SetPlayPos(0.5f), 1);
        QCOMPARE(channel.StopPlayback(), 1);
        QVERIFY(channel.StopLocalPlay());
        // The log line shows that BeginLocalPlay opened the file through the library on kFilePort.
        QVERIFY(
            logText().contains(QStringLiteral("PICTOR_OpenFile Port =%1 Res=1").arg(kFilePort)));
    }

    void aFailingStepLeavesTheState()
    {
        // Live video has no speed: the play call succeeds, the faster step fails.
        CDecodeChannel channel(kLivePort);
        QVERIFY(channel.Open(0));
        QVERIFY(channel.StartPreview());
        // Returns PLAY_NORMAL, the state after the play call, and not 33, because a failing step
        // does not move the state on.
        QCOMPARE(channel.PlayControl(33), int(CDecodeChannel::PLAY_NORMAL));
        QVERIFY(channel.StopPreview());
        QVERIFY(channel.Close());
    }

    // Four faster steps shorten the wait. The range is ten seconds from the stream's start, so
    // GetPlayPos(0) is the fraction of that range: one second in gives 1 / 10 = 0.1.
    void playbackPositionsFollowTheTimeRange()
    {
        CDecodeChannel channel(kPlaybackPort);
        QCOMPARE(channel.SetPlaybackTime("2024-05-01 10:00:00", "2024-05-01 10:00:10"), 1);
        QCOMPARE(channel.GetPlayPos(0), 0.0f); // stopped
        QVERIFY(channel.Open(0));
        QVERIFY(channel.StartPlayback(false));
        // StartPlayback(false) on an opened stream puts the library into file mode, which is seen
        // only in the log.
        QVERIFY(logText().contains("PICTOR_SetStreamOpenMode STREAME_FILE"));
        for (int i = 0; i < 4; ++i)
            QVERIFY(PICTOR_Fast(kPlaybackPort));
        QVERIFY(channel.InputData(m_stream.data(), int(m_stream.size())));
        // The last picture is shown one second after the start.
        QVERIFY(QTest::qWaitFor([&] { return channel.GetPlayPos(0) == 0.1f; }, 10000));
        // POS_SECONDS_OF_DAY gives the local time of day of the picture: one second after ten
        // o'clock is 10 × 3600 + 1 = 36001.
        QCOMPARE(channel.GetPlayPos(CDecodeChannel::POS_SECONDS_OF_DAY), float(10 * 3600 + 1));
        // 500 stands for half of the range, so a ten-second range maps it to 5 seconds.
        QCOMPARE(channel.GetPlayTimeByPos(500), 5);
        // A range that starts after the picture: no place in it.
        QCOMPARE(channel.SetPlaybackTime("2024-05-01 11:00:00", "2024-05-01 11:00:10"), 1);
        QCOMPARE(channel.GetPlayPos(0), 0.0f);
        QCOMPARE(channel.GetPlayTimeByPos(500), 0);
        // An empty range divides by nothing.
        QCOMPARE(channel.SetPlaybackTime("2024-05-01 10:00:00", "2024-05-01 10:00:00"), 1);
        QCOMPARE(channel.GetPlayPos(0), 0.0f);
        QCOMPARE(channel.GetPlayTimeByPos(500), 0);
        // Texts that are no times change nothing.
        QCOMPARE(channel.SetPlaybackTime("yesterday", "2024-05-01 10:00:10"), 0);
        // A day that does not exist in that month is refused as well. The empty range set before
        // stays, so positions still map to 0.
        QCOMPARE(channel.SetPlaybackTime("2024-02-30 10:00:00", "2024-05-01 10:00:10"), 0);
        QCOMPARE(channel.GetPlayTimeByPos(500), 0);
        QVERIFY(channel.StopPlayback());
        QVERIFY(channel.Close());
    }

    // Colour values live in the channel: each SetColor changes one field and sends all four to the
    // library.
    void colorsAreKeptAndSetTogether()
    {
        CDecodeChannel channel(kLivePort);
        QVERIFY(channel.Open(0));
        QVERIFY(channel.SetColor(CDecodeChannel::COLOR_BRIGHTNESS, 100));
        QVERIFY(channel.SetColor(CDecodeChannel::COLOR_HUE, 10));
        QVERIFY(channel.SetColor(7, 5)); // changes no field, sets the four again
        // 129 is refused and contrast keeps its earlier value; contrast and saturation read 64
        // because nothing set them.
        QCOMPARE(channel.SetColor(CDecodeChannel::COLOR_CONTRAST, 129), 0); // out of range
        int brightness = 0, contrast = 0, saturation = 0, hue = 0;
        QVERIFY(channel.GetColor(brightness, contrast, saturation, hue));
        QCOMPARE((QVector<int>{brightness, contrast, saturation, hue}),
                 (QVector<int>{100, 64, 64, 10}));
        // COLOR_ALL writes the one value into every field.
        QVERIFY(channel.SetColor(CDecodeChannel::COLOR_ALL, 30));
        QVERIFY(channel.GetColor(brightness, contrast, saturation, hue));
        QCOMPARE((QVector<int>{brightness, contrast, saturation, hue}),
                 (QVector<int>{30, 30, 30, 30}));
        QVERIFY(channel.Close());
    }

    // The rectangle form of SetDisplayRegion reaches the library only in normal play and returns 0
    // when the channel is stopped or paused.
    void displayRegionOnlyWhilePlaying()
    {
        CDecodeChannel channel(kFilePort);
        QAtomicInt ends;
        QVERIFY(channel.BeginLocalPlay(QFile::encodeName(m_file), countFileEnd, &ends));
        const PICTOR_RECT half{0, 0, 4096, 4096};
        QCOMPARE(channel.SetDisplayRegion(&half, true), 0); // stopped
        QVERIFY(channel.StartPlayback(true));
        QCOMPARE(channel.SetDisplayRegion(&half, true), 1);
        // A null rectangle with the region switched off is accepted, and its log line carries only
        // left and top.
        QCOMPARE(channel.SetDisplayRegion(nullptr, false), 1);
        QVERIFY(logText().contains(
            QStringLiteral("PICTOR_SetDisplayRegion Port=%1 left=0 right=4096 top=0  bottom=4096 "
                           "Enable=1 Ret=1")
                .arg(kFilePort)));
        QVERIFY(logText().contains(
            QStringLiteral("PICTOR_SetDisplayRegion Port=%1 left=0 top=0 Enable=0 Ret=1")
                .arg(kFilePort)));
        QCOMPARE(channel.PlayControl(2), int(CDecodeChannel::PLAY_PAUSE));
        QCOMPARE(channel.SetDisplayRegion(&half, true), 0);        // paused: no call
        QVERIFY(channel.SetDisplayRegion(0, 0, 4096, 4096, true)); // no state check
        // A left edge equal to the right edge is refused.
        QVERIFY(!channel.SetDisplayRegion(4096, 0, 4096, 4096, true));
        QVERIFY(channel.StopPlayback());
        QVERIFY(channel.StopLocalPlay());
    }

    void drawerGetsThePainterAndTheWindow()
    {
        QWidget window;
        window.resize(176, 144);
        // winId forces a native window, so the handle given to SetWindow is the one the drawer
        // later reports.
        window.winId();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Drawn drawn;
        CDecodeChannel channel(kLivePort);
        channel.SetWindow(window.winId());
        QVERIFY(channel.Open(0));
        QVERIFY(channel.SetDrawCallback(recordDrawing, &drawn));
        QVERIFY(channel.StartPreview());
        // The drawer is checked only after the whole stream has been decoded.
        feedAll(channel);
        QVERIFY(QTest::qWaitFor([&] { return drawn.calls > 0; }, 5000));
        QCOMPARE(drawn.value, 0);
        QCOMPARE(drawn.window, quintptr(window.winId()));
        QVERIFY(drawn.painterActive);
        QVERIFY(channel.StopPreview());
        QVERIFY(channel.Close());
    }

    // StartRecord needs a playing channel and allows one recording at a time. The name uses a
    // backslash, yet the file turns up under rec/, so the backslash is taken as a folder
    // separator.
    void recordingNeedsAPlayingChannel()
    {
        CDecodeChannel channel(kLivePort);
        // The record folder does not exist yet: the start makes it.
        const QByteArray name = QFile::encodeName(m_dir.filePath("rec\\01_20240501_100000.h265x"));
        QVERIFY(channel.Open(0));
        QCOMPARE(channel.StartRecord(name, 0), 0); // stopped
        QVERIFY(!channel.IsRecording());
        QVERIFY(channel.StartPreview());
        QVERIFY(channel.StartRecord(name, 0));
        QVERIFY(channel.IsRecording());
        QCOMPARE(channel.StartRecord(name, 0), 0); // one recording at a time
        QVERIFY(channel.IsRecording());
        feedAll(channel);
        QVERIFY(channel.StopRecord());
        QVERIFY(!channel.IsRecording());
        QVERIFY(QFileInfo(m_dir.filePath("rec/01_20240501_100000.h265x")).size() > 0);
        // Closing the port while recording ends the recording.
        QVERIFY(channel.StartRecord(name, 0));
        QVERIFY(channel.Close());
        QVERIFY(!channel.IsRecording());
        QVERIFY(logText().contains(QStringLiteral("StartRecord port:%1").arg(kLivePort)));
    }

    void oemRecordingsAreNotTakenByTheLibrary()
    {
        // With this device info the data center reports oemCode 1, and the channel then records
        // through its own MP4 writer instead of the library. The data center is released at both
        // ends so that no other slot sees this device.
        CDataCenter::releaseInstance();
        CDataCenter::getInstance()->InitSDKInfo(
            QStringLiteral("{\"MainType\":35,\"OemID\":\"O60\"}"));
        QCOMPARE(CDataCenter::getInstance()->oemCode(), 1);
        LocalSettings::setApplicationFolder(m_dir.path());
        {
            CDecodeChannel channel(kLivePort);
            QVERIFY(channel.Open(0));
            QVERIFY(channel.StartPreview());
            // The library's names are refused; ".h26" names go to the channel's MP4 recorder.
            QCOMPARE(channel.StartRecord(QFile::encodeName(m_dir.filePath("02_x.avi")), 2), 0);
            QVERIFY(!channel.IsRecording());
            QVERIFY(channel.StartRecord(QFile::encodeName(m_dir.filePath("02_x.h264")), 0));
            QVERIFY(channel.IsRecording());
            // The MP4 recorder creates the .mp4 next to the given name as soon as the start
            // succeeds.
            QVERIFY(QFile::exists(m_dir.filePath("02_x.mp4")));
            QVERIFY(channel.StopRecord());
            QVERIFY(!channel.IsRecording());
            QVERIFY(channel.Close());
        }
        // Nothing was recorded: no file is left.
        QVERIFY(!QFile::exists(m_dir.filePath("02_x.avi")));
        QVERIFY(!QFile::exists(m_dir.filePath("02_x.h264")));
        QVERIFY(!QFile::exists(m_dir.filePath("02_x.mp4")));
        CDataCenter::releaseInstance();
    }

    void conversionOnlyForAvi()
    {
        // Only conversion type 2 is carried out. Type 1 returns false before the library is asked,
        // leaving neither a target file nor the srcFileName log line. Type 2 goes on after the
        // call returns, so the slot waits for the last progress call before it counts the AVI's
        // pictures.
        CDecodeChannel channel(kLivePort);
        const QByteArray target = QFile::encodeName(m_dir.filePath("clip.avi"));
        QVERIFY(!channel.ChangeFileFormat(QFile::encodeName(m_file), target, 1, nullptr, nullptr));
        QVERIFY(!QFile::exists(m_dir.filePath("clip.avi")));
        QVERIFY(!logText().contains("srcFileName:"));
        QAtomicInt converted;
        QVERIFY(channel.ChangeFileFormat(QFile::encodeName(m_file), target, 2, noteConverted,
                                         &converted));
        QVERIFY(QTest::qWaitFor([&] { return converted.loadAcquire() == 1; }, 10000));
        QCOMPARE(int(referencePictures(m_dir.filePath("clip.avi"), 176, 144).size()), kPictures);
    }
};

QTEST_MAIN(TestDecodeChannel)
#include "tst_decodechannel.moc"
