/*
 * Drives the playback page and its window grid through real decode channels, with audio replaced
 * by a silent backend and inputs written into a temporary folder. Each case gets a fresh page
 * shown at a fixed size and a pointer to its grid, and both are dropped in cleanup together with
 * the plug-in window singleton. Local playback opens an encoded green file, and device playback is
 * fed red blocks cell by cell through InputData. Results are judged by the colour at the centre of
 * a cell's grabbed frame, by the decode port's play state, and by the files written for captures
 * and recordings.
 */
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ColourStream.h"
#include "PluginTestLog.h"
#include "SilentAudio.h"
#include "platform/pictor/Pictor.h"
#include "plugin/media/CDecodeChannel.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CPlaybackWidget.h"
#include "plugin/media/CVideoFrame.h"
#include "plugin/media/CVideoWnd.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"
#include "tests/platform/pictor/MediaFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

const QSize kPageSize(802, 602);

// Any nonzero play state from the decode library counts as playing.
bool portPlays(int nPort)
{
    return PICTOR_QueryPlayState(nPort) != 0;
}

} // namespace

// The playback page on real decode channels: local files from disk and device playback fed
// as the device library's callback feeds it.
class TestPlaybackWidget : public QObject
{
    Q_OBJECT

private slots:
    // The folder holds the quiet application folder, the green H.264 file and the red block
    // stream, so every case reads its media from there.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        AudioBackend::replace(std::make_shared<SilentAudio>());
        m_localFile = m_folder.filePath("green.h264");
        QVERIFY(MediaFixture::encodeRaw(m_localFile, ColourStream::solid(Qt::green), 10,
                                        MediaFixture::Codec::H264));
        m_red = ColourStream::make(m_folder.path(), ColourStream::solid(Qt::red), 50);
        QVERIFY(!m_red.empty());
    }

    void cleanupTestCase() { AudioBackend::replace(nullptr); }

    void init()
    {
        // A new page per case starts from one cell, with no channel and the local-file kind, as
        // startsWithOneWindow checks.
        m_page.reset(new CPlaybackWidget);
        m_page->resize(kPageSize);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        // Not owned: it lives inside m_page and is renewed on every init.
        m_grid = m_page->GetPlayWindowManage();
    }

    void cleanup()
    {
        // Also after a failed check, so the window's ports are free for the next case.
        PlayWidget::releaseInstance();
        m_page.reset();
    }

    void startsWithOneWindow()
    {
        QCOMPARE(m_grid->GetWindowCount(), 1);
        QCOMPARE(m_page->GetCurWndIndex(), 0);
        QCOMPARE(m_page->GetCurChannel(), -1);
        QCOMPARE(m_page->GetPlaybackType(), int(CPlaybackWidget::KIND_LOCAL_FILE));
    }

    void splitCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("windows");
        // Only code 1 changes the layout (to four cells); every other code returns 0 and leaves
        // one cell.
        QTest::newRow("1 four windows") << 1 << 4;
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("2") << 2 << 1;
        QTest::newRow("-1") << -1 << 1;
    }

    void splitCodes()
    {
        QFETCH(int, code);
        QFETCH(int, windows);
        QCOMPARE(m_page->ChangeSplit(code), 0);
        QCOMPARE(m_grid->GetWindowCount(), windows);
    }

    void thePlaybackKindPicksThePorts()
    {
        m_page->ChangeSplit(1);
        m_page->SetPlaybackType(CPlaybackWidget::KIND_LOCAL_FILE);
        // BeginLocalPlay returns 1 once the file is opened for the cell, and 0 for a file that is
        // missing.
        QCOMPARE(m_page->BeginLocalPlay(2, m_localFile.toLocal8Bit(), nullptr, nullptr), 1);
        QCOMPARE(m_page->PlaybackPlay(0, 2), 0);
        // The same cell 2 is expected on port 130 for local playback and on port 66 for device
        // playback, so the kind alone picks the port.
        QVERIFY(portPlays(130));
        QVERIFY(!portPlays(66));
        QCOMPARE(m_page->PlaybackStop(2), 0);
        QVERIFY(!portPlays(130));

        m_page->SetPlaybackType(1);
        QCOMPARE(m_page->PlaybackPlay(0, 2), 0);
        QVERIFY(portPlays(66));
        QVERIFY(!portPlays(130));
        // With four cells the indices run from 0 to 3, so cell 4 is refused with -1.
        QCOMPARE(m_page->PlaybackPlay(0, 4), -1);
    }

    void theKindSelectsCellZeroOnce()
    {
        m_page->ChangeSplit(1);
        m_grid->onCurWndIndexChange(3);
        QSignalSpy selected(m_page.data(), &CPlaybackWidget::curWndIndexSig);
        // Each call reselects cell 0 and signals it, even when the kind does not change, which is
        // why two equal calls give two signals.
        m_page->SetPlaybackType(2);
        m_page->SetPlaybackType(2);
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(0).at(0).toInt(), 0);
        QCOMPARE(selected.at(1).at(0).toInt(), 0);
        // Four cells run from 0 to 3, so selecting 4 neither signals nor moves the current cell.
        m_page->SetSelectWnd(4); // not a playback cell
        QCOMPARE(selected.count(), 2);
        QCOMPARE(m_page->GetCurWndIndex(), 0);
    }

    void aLocalFilePlaysToItsEnd()
    {
        QAtomicInt ends;
        QCOMPARE(
            m_page->BeginLocalPlay(0, m_localFile.toLocal8Bit(), MediaFixture::countFileEnd, &ends),
            1);
        // With -1 the file plays in cell 0, the current cell after init.
        QCOMPARE(m_page->PlaybackPlay(0, -1), 0);
        QVERIFY(frame(0)->GetPreviewStatus());
        QCOMPARE(m_page->GetPlayStatus(0), 0);
        // The last frame stays on screen after the end, and the position is past halfway.
        QTRY_COMPARE_WITH_TIMEOUT(ends.loadAcquire(), 1, 10000);
        QVERIFY(waitForColour(0, Qt::green));
        QVERIFY(m_page->GetPlayPos(0) > 0.5f);
        QCOMPARE(m_page->BeginLocalPlay(1, QByteArray("missing.h264"), nullptr, nullptr), 0);
    }

    void devicePlaybackShowsWhatTheDeviceSends()
    {
        m_page->SetPlaybackType(1);
        m_page->SetPlaybackChannel(6, 0);
        QCOMPARE(m_page->PlaybackPlay(0, 0), 0);
        QCOMPARE(m_page->GetWndChannel(0), 6);
        QCOMPARE(m_page->GetWndIndexByChannel(6), 0);
        feed(0, m_red);
        QVERIFY(waitForColour(0, Qt::red));
        // Cell 1 was never started, so it has no decode channel to take the block.
        QCOMPARE(m_page->InputData(1, m_red.front().data(), int(m_red.front().size())), -1);

        // PlaybackControl returns the new play status, so pause gives 2, which GetPlayStatus then
        // reports too.
        QCOMPARE(m_page->PlaybackControl(0, CDecodeChannel::PLAY_PAUSE), 2);
        QCOMPARE(m_page->GetPlayStatus(0), 2);
        QCOMPARE(m_page->PlaybackControl(0, CDecodeChannel::PLAY_FAST_1 + 1), 33);
        QCOMPARE(m_page->PlaybackControl(0, CDecodeChannel::PLAY_NORMAL), 0);
        // With one cell there is no cell 3, so both control and status return -1.
        QCOMPARE(m_page->PlaybackControl(3, CDecodeChannel::PLAY_PAUSE), -1);
        QCOMPARE(m_page->GetPlayStatus(3), -1);
    }

    void snapshotsAreBitmapsNamedByCellAndTime_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("local file") << 0 << "Local";
        // Device files are named by the channel plus one in two digits, so channel 4 gives "05"
        // (and channel 0 gives "01" in recordTypes).
        QTest::newRow("device channel 4") << 1 << "05";
    }

    // Through the window: it reloads the settings, whose JPEG image type the page ignores.
    void snapshotsAreBitmapsNamedByCellAndTime()
    {
        QFETCH(int, kind);
        QFETCH(QString, prefix);
        const QString captures = m_folder.filePath(QStringLiteral("captures%1").arg(kind));
        // ImageType=1 is written on purpose: the file must still come out as .bmp.
        writeConfig("[Path]\nCapPath=" + captures.toLocal8Bit() + "\n[Info]\nImageType=1\n");
        PlayWidget* window = PlayWidget::getInstance();
        window->SetPageIndex(PlayWidget::PAGE_PLAYBACK);
        CPlaybackWidget* page = window->GetPlaybackPage();
        page->SetPlaybackType(kind);
        if (kind == 0) {
            QCOMPARE(window->BeginLocalPlay(0, m_localFile.toLocal8Bit(), nullptr, nullptr), 1);
            QCOMPARE(window->PlaybackPlay(0, 0, 0), 0);
        } else {
            // The device branch starts cell 0 before binding channel 4, then feeds every red block
            // through the window's static entry.
            QCOMPARE(window->PlaybackPlay(0, 0, 0), 0);
            window->SetPlaybackChannel(4, 0);
            for (const auto& block : m_red)
                PlayWidget::InputPlaybackData(0, block.data(), int(block.size()));
        }
        // Each capture writes a file named by the second: try until one succeeds, never again.
        QVERIFY(waitUntil([window] { return window->CapturePicture(0, false) == 0; }));
        const QStringList files = QDir(captures).entryList(QDir::Files);
        // Only one capture may succeed, so exactly one file is expected, named by prefix, eight
        // digits and six digits.
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^" + prefix + "_\\d{8}_\\d{6}\\.bmp$")
                     .match(files.first())
                     .hasMatch(),
                 qPrintable(files.first()));
    }

    void recordTypes_data()
    {
        QTest::addColumn<int>("recordType");
        QTest::addColumn<QString>("suffix");
        // Type 0 writes .h265x and type 2 writes .avi, while type 1 neither starts nor writes a
        // file.
        QTest::newRow("blocks") << 0 << "h265x";
        QTest::newRow("avi") << 2 << "avi";
        QTest::newRow("type 1 has no file") << 1 << QString();
    }

    void recordTypes()
    {
        QFETCH(int, recordType);
        QFETCH(QString, suffix);
        const QString records = m_folder.filePath(QStringLiteral("records%1").arg(recordType));
        QVERIFY(QDir().mkpath(records));
        m_page->SetPlaybackType(1);
        m_page->SetPlaybackChannel(0, 0);
        // Before PlaybackPlay there is no decode channel, so a start returns 0 and records
        // nothing.
        QCOMPARE(m_page->Record(0, recordType, true, records.toLocal8Bit().constData()), 0);
        QCOMPARE(m_page->PlaybackPlay(0, 0), 0);

        const int started = m_page->Record(0, recordType, true, records.toLocal8Bit().constData());
        // A nonzero return means the recording started.
        QCOMPARE(started != 0, !suffix.isEmpty());
        QCOMPARE(m_page->IsRecording(0), !suffix.isEmpty());
        if (suffix.isEmpty())
            return;
        // A second start while recording starts nothing.
        QCOMPARE(m_page->Record(0, recordType, true, records.toLocal8Bit().constData()), 0);
        feed(0, m_red);
        QVERIFY(waitForColour(0, Qt::red));
        // Stopping returns nonzero and leaves one non-empty file per type, named 01 for channel 0.
        QVERIFY(m_page->Record(0, recordType, false, nullptr) != 0);
        QVERIFY(!m_page->IsRecording(0));
        const QFileInfoList files = QDir(records).entryInfoList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression("^01_\\d{8}_\\d{6}\\." + suffix + "$")
                    .match(files.first().fileName())
                    .hasMatch());
        QVERIFY(files.first().size() > 0);
    }

    void soundIsOnInOneCellAtATime()
    {
        m_page->SetPlaybackType(1);
        m_page->ChangeSplit(1);
        // Sound needs a decode channel, so both cells are started first.
        QCOMPARE(m_page->SetAudio(0, true), -1); // no decode channel yet
        QCOMPARE(m_page->PlaybackPlay(0, 0), 0);
        QCOMPARE(m_page->PlaybackPlay(0, 1), 0);
        QCOMPARE(m_page->SetAudio(0, true), 0);
        QVERIFY(m_page->IsAudioOpen(0));
        // Opening sound in cell 1 closes it in cell 0.
        QCOMPARE(m_page->SetAudio(1, true), 0);
        QVERIFY(m_page->IsAudioOpen(1));
        QVERIFY(!m_page->IsAudioOpen(0));
        QCOMPARE(m_page->SetAudio(0, false), 0);
        QVERIFY(m_page->IsAudioOpen(1)); // another cell's sound stays on
        QCOMPARE(m_page->SetAudio(1, false), 0);
        QVERIFY(!m_page->IsAudioOpen(1));
    }

    void digitalZoomOnTheCurrentCell()
    {
        m_page->SetPlaybackType(1);
        // Digital zoom toggles on the current cell and needs a decode channel, so it fails with -1
        // before PlaybackPlay.
        QCOMPARE(m_page->PlaybackDigitalZoom(0), -1); // nothing plays
        QCOMPARE(m_page->PlaybackPlay(0, 0), 0);
        QCOMPARE(m_page->PlaybackDigitalZoom(0), 0);
        QVERIFY(m_page->IsDigitalZoom(0));
        // While zoom is on, the grid is in its selecting state, and turning zoom off ends it.
        QVERIFY(m_grid->IsSelecting());
        QCOMPARE(m_page->PlaybackDigitalZoom(0), 0);
        QVERIFY(!m_page->IsDigitalZoom(0));
        QVERIFY(!m_grid->IsSelecting());

        QCOMPARE(m_page->PlaybackDigitalZoom(0), 0);
        QSignalSpy quit(m_grid, &CPlayWindowManage::quitDigitalZoom);
        // A right click on the zoomed frame emits quitDigitalZoom once and ends the zoom.
        QTest::mouseClick(frame(0), Qt::RightButton);
        QCOMPARE(quit.count(), 1);
        QVERIFY(!m_page->IsDigitalZoom(0));
    }

    void stopEndsRecordingSoundAndZoom()
    {
        const QString records = m_folder.filePath("stop");
        m_page->SetPlaybackType(1);
        m_page->SetPlaybackChannel(2, 0);
        QCOMPARE(m_page->PlaybackPlay(0, 0), 0);
        // Blocks are fed before recording, so the recording start can be checked to return
        // nonzero.
        feed(0, m_red);
        QVERIFY(m_page->Record(0, 0, true, records.toLocal8Bit().constData()) != 0);
        QCOMPARE(m_page->SetAudio(0, true), 0);
        QCOMPARE(m_page->PlaybackDigitalZoom(0), 0);

        // A single stop has to end recording, sound and zoom, unbind the channel and stop port 64.
        QCOMPARE(m_page->PlaybackStop(0), 0);
        QVERIFY(!m_page->IsRecording(0));
        QVERIFY(!m_page->IsAudioOpen(0));
        QVERIFY(!m_page->IsDigitalZoom(0));
        QVERIFY(!m_grid->IsSelecting());
        QCOMPARE(m_page->GetWndChannel(0), -1);
        QVERIFY(!frame(0)->GetPreviewStatus());
        QCOMPARE(m_page->GetPlayStatus(0), 1); // stopped, the decode channel kept
        QVERIFY(!portPlays(64));
        // With one cell, stopping cell 3 returns -1.
        QCOMPARE(m_page->PlaybackStop(3), -1);
    }

    void theBackgroundPictureShowsInCellZeroOnly()
    {
        const QString picture = m_folder.filePath("blue.png");
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(picture));
        m_page->ChangeSplit(1);
        // The picture appears in cell 0 while cell 1 stays black, and an empty path brings cell 0
        // back to black.
        m_page->SetBackImage(picture);
        QVERIFY(waitForColour(0, Qt::blue));
        QVERIFY(waitForColour(1, Qt::black));
        m_page->SetBackImage(QString());
        QVERIFY(waitForColour(0, Qt::black));
    }

    // The window's forwarders reach the playback page only for page 1.
    void theWindowForwardsToThePlaybackPage()
    {
        PlayWidget* window = PlayWidget::getInstance();
        CPlaybackWidget* page = window->GetPlaybackPage();
        page->ChangeSplit(1);
        page->SetPlaybackType(1);
        // The window starts on the live page, so playback forwarders do nothing and no selection
        // signal comes.
        window->SetPlaybackChannel(3, 1); // the live page is shown: nothing
        QCOMPARE(page->GetWndChannel(1), -1);
        QSignalSpy selected(window, &PlayWidget::curWndIndexSig);
        window->SetSelectWnd(1);
        QCOMPARE(selected.count(), 0);

        window->SetPageIndex(PlayWidget::PAGE_PLAYBACK);
        window->SetPlaybackChannel(3, 1);
        window->SetSelectWnd(1);
        QCOMPARE(selected.count(), 1);
        // The window's signal carries the page first and the cell second: page 1, cell 1.
        QCOMPARE(selected.first(), (QVariantList{1, 1}));
        QCOMPARE(window->GetCurWndIndex(), 1);
        QCOMPARE(window->GetCurChannel(PlayWidget::PAGE_CURRENT), 3);
        QCOMPARE(window->GetWndIndexByChannel(PlayWidget::PAGE_PLAYBACK, 3), 1);
        // The last argument is the cell, so cell 1 starts playing.
        QCOMPARE(window->PlaybackPlay(0, 0, 1), 0);
        QCOMPARE(window->GetPlayStatus(PlayWidget::PAGE_PLAYBACK, 1),
                 int(PlayWidget::STATUS_PLAYING));
        // As with pause, the control returns the new status, here 16, reported as STATUS_SLOW.
        QCOMPARE(window->PlaybackControl(1, CDecodeChannel::PLAY_SLOW_1), 16);
        QCOMPARE(window->GetPlayStatus(PlayWidget::PAGE_PLAYBACK, 1), int(PlayWidget::STATUS_SLOW));
        QCOMPARE(window->ChangeSplit(0), 0); // the playback page's split
        QCOMPARE(page->GetPlayWindowManage()->GetWindowCount(), 1);
        PlayWidget::releaseInstance();
        // Once the window is released, playback data is refused with -1.
        QCOMPARE(PlayWidget::InputPlaybackData(0, m_red.front().data(), 1), -1);
    }

private:
    CVideoFrame* frame(int nWndIndex) const
    {
        return m_grid->GetVideoWnd(nWndIndex)->GetVideoFrame();
    }

    void feed(int nWndIndex, const ColourStream::Blocks& blocks)
    {
        for (const auto& block : blocks)
            m_page->InputData(nWndIndex, block.data(), int(block.size()));
    }

    // Polls the centre pixel of the cell's grabbed frame for up to ten seconds, using
    // ColourStream::near as the match.
    bool waitForColour(int nWndIndex, const QColor& colour)
    {
        CVideoFrame* target = frame(nWndIndex);
        return QTest::qWaitFor(
            [&] {
                const QImage picture = target->grab().toImage();
                return ColourStream::near(
                    picture.pixelColor(picture.width() / 2, picture.height() / 2), colour);
            },
            10000);
    }

    void writeConfig(const QByteArray& text)
    {
        // Opening write-only replaces the whole config file, so only the given keys are kept.
        QFile file(LocalSettings::clientConfigPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Must outlive every case: it holds the application folder, the media files and every capture
    // and record folder.
    QTemporaryDir m_folder;
    QString m_localFile;
    ColourStream::Blocks m_red;
    QScopedPointer<CPlaybackWidget> m_page;
    CPlayWindowManage* m_grid = nullptr;
};

QTEST_MAIN(TestPlaybackWidget)
#include "tst_playbackwidget.moc"
