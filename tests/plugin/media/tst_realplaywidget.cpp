/*
 * Drives a shown CRealPlayWidget through its public calls and checks the results through the page,
 * its CPlayWindowManage grid and each cell's CVideoFrame. initTestCase builds two colour streams
 * once, in a temporary folder that also serves as the application folder. Before every test, init
 * writes an empty ClientCfg.ini and builds a fresh page, so the grid pointer is fetched again each
 * time. Tests that need pixels feed a stream into a channel with InputData, then poll a grab of
 * the cell until the expected colour shows. Record and snapshot tests rewrite the config first, so
 * the page picks up their folders and file types.
 */
#include <climits>

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ColourStream.h"
#include "PluginTestLog.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CRealPlayWidget.h"
#include "plugin/media/CVideoFrame.h"
#include "plugin/media/CVideoWnd.h"

namespace {

// Shown size of the page; every cell geometry checked below, such as the letterbox width, follows
// from the cells this size yields.
const QSize kPageSize(802, 602);

} // namespace

// The live page on real decode channels, fed with colour streams.
class TestRealPlayWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every later step writes into this folder, so a failed temporary directory ends the whole
        // run here.
        QVERIFY(m_folder.isValid());
        PluginTestLog::useQuietApplicationFolder(m_folder.path());
        // Both streams are built once and replayed by several tests: m_red is one colour
        // throughout, and m_redBlue splits the picture into a red and a blue half.
        m_red = ColourStream::make(m_folder.path(), ColourStream::solid(Qt::red));
        m_redBlue = ColourStream::make(m_folder.path(), ColourStream::halves(Qt::red, Qt::blue));
        QVERIFY(!m_red.empty() && !m_redBlue.empty());
    }

    void init()
    {
        // An empty config truncates whatever an earlier record or snapshot test wrote, so each
        // test starts from the page's defaults.
        writeConfig(QByteArray());
        // Replacing the page deletes the previous one with its grid and cells, which is why m_grid
        // is fetched again below rather than kept.
        m_page.reset(new CRealPlayWidget);
        m_page->resize(kPageSize);
        m_page->show();
        // Waiting for exposure lets later grab calls in waitForColour see a painted widget.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        m_grid = m_page->GetPlayWindowManage();
    }

    void startsWithNineWindows()
    {
        // A new page has nine cells, cell 0 current and no channel, which reads as -1.
        QCOMPARE(m_grid->GetWindowCount(), 9);
        QCOMPARE(m_page->GetCurWndIndex(), 0);
        QCOMPARE(m_page->GetCurChannel(), -1);
    }

    void splitCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("windows");
        // Codes 0 to 6 index this table, so code 3 must give 16 windows. The two rows after the
        // loop check that a code outside it still returns 0 and falls back to a single window.
        const int windows[] = {1, 4, 9, 16, 25, 36, 64};
        for (int code = 0; code < 7; ++code)
            QTest::addRow("%d", code) << code << windows[code];
        QTest::newRow("7 is unknown") << 7 << 1;
        QTest::newRow("-1 is unknown") << -1 << 1;
    }

    void splitCodes()
    {
        QFETCH(int, code);
        QFETCH(int, windows);
        QCOMPARE(m_page->ChangeSplit(code), 0);
        QCOMPARE(m_grid->GetWindowCount(), windows);
    }

    void previewShowsTheChannelInTheCell()
    {
        // Making cell 2 current is what the -1 window argument below resolves to.
        m_grid->onCurWndIndexChange(2);
        // Arguments are stream type, channel and window, as the GetStreamType check in
        // stopFreesTheCell shows; channel 5 and cell 2 then map to each other both ways.
        QCOMPARE(m_page->PreviewPlay(0, 5, -1), 0);
        QCOMPARE(m_page->GetWndChannel(2), 5);
        QCOMPARE(m_page->GetWndIndexByChannel(5), 2);
        QCOMPARE(m_page->GetCurChannel(), 5);
        QCOMPARE(m_page->GetPlayStatus(5), 0); // playing
        // A fresh preview is stretched to the cell, and the frame's preview flag is set; original
        // ratio and electronic PTZ clear that flag later.
        QCOMPARE(m_page->GetPlayOriginalState(5), int(CRealPlayWidget::ASPECT_STRETCH));
        QVERIFY(frame(2)->GetPreviewStatus());

        feed(5, m_red);
        // A red pixel at the cell's centre shows the decoded picture reached cell 2, not just the
        // mapping tables.
        QVERIFY(waitForColour(2, Qt::red));
    }

    void previewRefusals()
    {
        // Channels outside 0 to 63 give -1. Windows outside 0 to 63, other than -1 for the current
        // cell, give -2, which shows only with a valid channel such as 3.
        QCOMPARE(m_page->PreviewPlay(0, 64, 0), -1);
        QCOMPARE(m_page->PreviewPlay(0, -1, 0), -1);
        QCOMPARE(m_page->PreviewPlay(0, 3, -2), -2);
        QCOMPARE(m_page->PreviewPlay(0, 3, 64), -2);
        // A refused play leaves no mapping behind, and an out-of-range window reads as -1 rather
        // than failing.
        QCOMPARE(m_page->GetWndIndexByChannel(3), -1);
        QCOMPARE(m_page->GetWndChannel(64), -1);
    }

    void stopFreesTheCell()
    {
        // Stream type 1 is stored per channel and read back before the stop.
        QCOMPARE(m_page->PreviewPlay(1, 4, 1), 0);
        QCOMPARE(m_page->GetStreamType(4), 1);
        QCOMPARE(m_page->PreviewStop(4), 0);
        // After the stop the cell reads -1, the aspect falls back to ASPECT_NONE and the frame's
        // preview flag is cleared.
        QCOMPARE(m_page->GetWndChannel(1), -1);
        QCOMPARE(m_page->GetPlayOriginalState(4), int(CRealPlayWidget::ASPECT_NONE));
        QCOMPARE(m_page->GetPlayStatus(4), 1); // stopped, the decode channel kept
        QVERIFY(!frame(1)->GetPreviewStatus());
        // A channel out of range is refused with -1.
        QCOMPARE(m_page->PreviewStop(64), -1);
    }

    void stoppingAChannelNoCellShowsChangesNoCell()
    {
        // Channel i goes to cell i with stream type i, filling cells 0 to 3.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m_page->PreviewPlay(0, i, i), 0);
        // Cell 1 gets a selection and a region, so the test can see that stopping an unshown
        // channel touches neither.
        m_grid->CancelSelect(1, true);
        frame(1)->SetRegion(VideoRegion{0, 0, 4096, 4096});

        // Channel 7 has no cell, yet the stop still returns 0.
        QCOMPARE(m_page->PreviewStop(7), 0);

        for (int i = 0; i < 4; ++i) {
            QVERIFY(frame(i)->GetPreviewStatus());
            QCOMPARE(m_page->GetWndChannel(i), i);
        }
        QVERIFY(frame(1)->IsSelecting());
        QCOMPARE(frame(1)->GetRegion(), (VideoRegion{0, 0, 4096, 4096}));
    }

    void digitalZoomAndAspect()
    {
        QCOMPARE(m_page->PreviewPlay(0, 0, 0), 0);
        feed(0, m_red);
        QVERIFY(waitForColour(0, Qt::red));
        // A full-range rectangle still counts as a zoom, as IsDigitalZoom then shows for channel 0
        // in cell 0.
        QCOMPARE(m_page->OnDigitalZoom(QPoint(0, 0), QPoint(4096, 4096), 0), 1);
        QVERIFY(m_page->IsDigitalZoom(0));

        // Original ratio ends the zoom and the region selection.
        QCOMPARE(m_page->PlayOriginal(0), 0);
        QVERIFY(!m_page->IsDigitalZoom(0));
        QCOMPARE(m_page->GetPlayOriginalState(0), int(CRealPlayWidget::ASPECT_ORIGINAL));
        QVERIFY(!frame(0)->GetPreviewStatus());
        const QSize cell = m_grid->GetVideoWnd(0)->GetVideoFrame()->parentWidget()->size();
        // Original ratio fits a 176 by 144 picture to the cell height, capped by the cell width: a
        // cell 200 high gives 200 * 176 / 144 = 244 wide, or the cell width if that is narrower.
        const int letterboxed = cell.height() * 176 / 144;
        // The width is polled rather than read once, so a resize delivered through the event loop
        // still passes.
        QTRY_COMPARE(frame(0)->width(), qMin(letterboxed, cell.width()));

        QCOMPARE(m_page->PlayStretch(0), 0);
        QCOMPARE(m_page->GetPlayOriginalState(0), int(CRealPlayWidget::ASPECT_STRETCH));
        QVERIFY(frame(0)->GetPreviewStatus());
        // Stretch makes the frame fill its parent cell exactly again.
        QCOMPARE(frame(0)->size(), cell);
    }

    void electronicPtzLimits()
    {
        QCOMPARE(m_page->PreviewPlay(0, 3, 0), 0);
        QVERIFY(!m_page->PTZElectOpen(3, 1)); // cell 1 does not show channel 3
        // -1 stands for the current cell, cell 0, which does show channel 3, so electronic PTZ
        // opens there and clears the frame's preview flag.
        QVERIFY(m_page->PTZElectOpen(3, -1));
        QVERIFY(frame(0)->IsElect());
        QVERIFY(!frame(0)->GetPreviewStatus());

        QVERIFY(!m_page->PTZElectZoomIn(3, 4096)); // left 4096 is not below right 4096
        // A zoom in by 50 moves each edge 50 inward, and the moves below are measured from there.
        QVERIFY(m_page->PTZElectZoomIn(3, 50));
        QVERIFY(!m_page->PTZElectronicMove(3, CRealPlayWidget::MOVE_UP, 100)); // top 50 - 100
        // Up by 50 brings the top edge from 50 to exactly 0, which is still allowed.
        QVERIFY(m_page->PTZElectronicMove(3, CRealPlayWidget::MOVE_UP, 50));
        // Left by 51 would put the left edge at -1.
        QVERIFY(!m_page->PTZElectronicMove(3, CRealPlayWidget::MOVE_LEFT, 51));
        // 4 is no move direction.
        QVERIFY(!m_page->PTZElectronicMove(3, 4, 1));
        QVERIFY(!m_page->PTZElectZoomOut(3, 1)); // top is 0
        QVERIFY(!m_page->PTZElectZoomIn(5, 10)); // not the current cell's channel

        // Slot 1 stores the zoomed region. Redu returns true when it changed the region back to
        // the whole picture, and false when there was nothing to undo.
        QVERIFY(m_page->PTZElectPresent(3, CRealPlayWidget::PRESET_ADD, 1));
        QVERIFY(m_page->PTZElectRedu(3));
        QVERIFY(!m_page->PTZElectRedu(3)); // already the whole picture
        // Going to slot 1 restores the stored region, so Redu has work again. Slot 2 was never
        // stored, a deleted slot cannot be deleted twice, and 9 is no preset action.
        QVERIFY(m_page->PTZElectPresent(3, CRealPlayWidget::PRESET_GOTO, 1));
        QVERIFY(m_page->PTZElectRedu(3)); // the preset was not the whole picture
        QVERIFY(!m_page->PTZElectPresent(3, CRealPlayWidget::PRESET_GOTO, 2));
        QVERIFY(m_page->PTZElectPresent(3, CRealPlayWidget::PRESET_DELETE, 1));
        QVERIFY(!m_page->PTZElectPresent(3, CRealPlayWidget::PRESET_DELETE, 1));
        QVERIFY(!m_page->PTZElectPresent(3, 9, 1));
    }

    // Steps from the page that would take the region out of the picture, or overflow on the
    // way, are refused and leave it as it was.
    void electronicPtzRefusesStepsOutOfRange_data()
    {
        QTest::addColumn<int>("operation"); // 4 zoom in, 5 zoom out, else a move direction
        QTest::addColumn<int>("step");
        const int zoomIn = 4;
        const int zoomOut = 5;
        // Each row picks a step that is either negative or large enough to overflow int in the
        // edge arithmetic, as INT_MIN and INT_MAX do.
        QTest::newRow("zoom in backwards") << zoomIn << -100;
        QTest::newRow("zoom in by the lowest int") << zoomIn << INT_MIN;
        QTest::newRow("zoom out backwards") << zoomOut << -100;
        QTest::newRow("zoom out by the highest int") << zoomOut << INT_MAX;
        QTest::newRow("up backwards") << int(CRealPlayWidget::MOVE_UP) << -100;
        QTest::newRow("down by the lowest int") << int(CRealPlayWidget::MOVE_DOWN) << INT_MIN;
        QTest::newRow("left backwards") << int(CRealPlayWidget::MOVE_LEFT) << -100;
        QTest::newRow("right by the highest int") << int(CRealPlayWidget::MOVE_RIGHT) << INT_MAX;
    }

    void electronicPtzRefusesStepsOutOfRange()
    {
        QFETCH(int, operation);
        QFETCH(int, step);
        // Every row starts from the same region: channel 3 in cell 0, zoomed 50 in from each edge.
        QCOMPARE(m_page->PreviewPlay(0, 3, 0), 0);
        QVERIFY(m_page->PTZElectOpen(3, 0));
        QVERIFY(m_page->PTZElectZoomIn(3, 50));
        const bool done = operation == 4   ? m_page->PTZElectZoomIn(3, step)
                          : operation == 5 ? m_page->PTZElectZoomOut(3, step)
                                           : m_page->PTZElectronicMove(3, operation, step);
        QVERIFY(!done);
        // Still 50 in from every edge: zooming out by 50 gives the whole picture.
        QVERIFY(m_page->PTZElectZoomOut(3, 50));
        // Redu returning false shows the zoom out restored the whole picture, so the refused step
        // had left all four edges at 50.
        QVERIFY(!m_page->PTZElectRedu(3));
    }

    void stopEndsElectronicPtz()
    {
        QCOMPARE(m_page->PreviewPlay(0, 2, 0), 0);
        QVERIFY(m_page->PTZElectOpen(2, 0));
        QVERIFY(m_page->PTZElectZoomIn(2, 100));
        // The stop turns electronic PTZ off on the cell, and playing the channel again starts from
        // the whole picture, so a zoom does not outlive a stop.
        QCOMPARE(m_page->PreviewStop(2), 0);
        QVERIFY(!frame(0)->IsElect());
        QCOMPARE(m_page->PreviewPlay(0, 2, 0), 0);
        QVERIFY(!m_page->PTZElectRedu(2)); // the whole picture
    }

    void rightClickLeavesElectronicPtz()
    {
        QCOMPARE(m_page->PreviewPlay(0, 2, 0), 0);
        QVERIFY(m_page->PTZElectOpen(2, 0));
        QSignalSpy page(m_page.data(), &CRealPlayWidget::changePTZELectPage);
        // A right click on the frame leaves electronic PTZ: the page emits changePTZELectPage
        // once, the preview flag returns and the region resets.
        QTest::mouseClick(frame(0), Qt::RightButton);
        QCOMPARE(page.count(), 1);
        QVERIFY(frame(0)->GetPreviewStatus());
        QVERIFY(!m_page->PTZElectRedu(2)); // the whole picture again
    }

    // Opening one channel leaves the pan/tilt/zoom of the others alone, and a channel opened
    // again shows its whole picture.
    void openingAChannelResetsOnlyItsOwnPtz()
    {
        // Split code 1 gives four cells, enough for cells 0 and 1.
        m_page->ChangeSplit(1);
        // Channel 1 plays in cell 1, which then becomes current for the PTZ calls.
        QCOMPARE(m_page->PreviewPlay(0, 1, 1), 0);
        m_grid->onCurWndIndexChange(1);
        QVERIFY(m_page->PTZElectOpen(1, 1));
        QVERIFY(m_page->PTZElectZoomIn(1, 2048)); // the middle half: both colours
        QVERIFY(m_page->PTZElectronicMove(1, CRealPlayWidget::MOVE_LEFT, 2048)); // left: red
        feed(1, m_redBlue);
        // Sampled at 90 percent across, the zoomed left half shows red where the whole picture
        // would show blue.
        QVERIFY(waitForColour(1, Qt::red, QPointF(0.9, 0.5)));

        // Opening channel 0 in cell 0 must not reset channel 1's electronic PTZ, which the move
        // right still accepts.
        QCOMPARE(m_page->PreviewPlay(0, 0, 0), 0);
        QVERIFY(m_page->PTZElectronicMove(1, CRealPlayWidget::MOVE_RIGHT, 100)); // still open
        QVERIFY(!frame(0)->IsElect());
        QVERIFY(frame(1)->IsElect());

        // Opening channel 1 again in its own cell resets its PTZ, so the same right-side point
        // turns blue.
        QCOMPARE(m_page->PreviewPlay(0, 1, 1), 0);
        QVERIFY(!frame(1)->IsElect());
        QVERIFY(!m_page->PTZElectRedu(1));
        feed(1, m_redBlue);
        QVERIFY(waitForColour(1, Qt::blue, QPointF(0.9, 0.5)));
    }

    void recordFileNames_data()
    {
        QTest::addColumn<int>("recordType");
        QTest::addColumn<QString>("suffix");
        // Record types map to file suffixes: 0 to h265x and 2 to avi, while 1 records nothing.
        QTest::newRow("0: device blocks") << 0 << "h265x";
        QTest::newRow("2: avi") << 2 << "avi";
        QTest::newRow("1: none") << 1 << "";
    }

    void recordFileNames()
    {
        QFETCH(int, recordType);
        QFETCH(QString, suffix);
        // Each row gets its own folder, so hasOneFileNamed counts only this row's file.
        const QString folder = m_folder.filePath("rec" + QString::number(recordType));
        QVERIFY(QDir().mkpath(folder));
        writeConfig("[Path]\nRecPath=" + folder.toUtf8() +
                    "\n[Info]\nRecordType=" + QByteArray::number(recordType) + "\n");
        // Channel 6 plays in cell 0. File names carry the channel plus one, hence the "07" checked
        // at the end.
        QCOMPARE(m_page->PreviewPlay(0, 6, 0), 0);
        bool recording = false;
        // Record reports through its out parameter whether recording began; with type 1 it returns
        // -2 and leaves the flag false.
        const int result = m_page->Record(6, true, recording);
        QCOMPARE(recording, !suffix.isEmpty());
        QCOMPARE(m_page->IsRecording(6), recording);
        QCOMPARE(result, suffix.isEmpty() ? -2 : 0);
        // Red in the cell shows frames were decoded, so any recording file has had data before the
        // stop.
        feed(6, m_red);
        QVERIFY(waitForColour(0, Qt::red));
        QCOMPARE(m_page->PreviewStop(6), 0); // stops the recording too
        QVERIFY(!m_page->IsRecording(6));

        // A refused recording must leave the folder empty, not even holding an empty file.
        if (suffix.isEmpty())
            QVERIFY(QDir(folder).isEmpty());
        else
            QVERIFY(hasOneFileNamed(folder, "07", suffix));
    }

    // "Record on" for a channel that records already changes nothing: the recording goes on
    // in its file.
    void recordOnKeepsARunningRecording()
    {
        const QString folder = m_folder.filePath("recAgain");
        writeConfig("[Path]\nRecPath=" + folder.toUtf8() + "\n[Info]\nRecordType=0\n");
        QCOMPARE(m_page->PreviewPlay(0, 6, 0), 0);
        bool recording = false;
        QCOMPARE(m_page->Record(6, true, recording), 0);
        feed(6, m_red);
        QVERIFY(waitForColour(0, Qt::red));
        // The flag is cleared so the second call has to set it itself.
        recording = false;
        QCOMPARE(m_page->Record(6, true, recording), 0);
        QVERIFY(recording);
        QVERIFY(m_page->IsRecording(6));
        QCOMPARE(m_page->PreviewStop(6), 0);
        // A single non-empty file shows the second call neither opened a new file nor emptied the
        // first.
        QVERIFY(hasOneFileNamed(folder, "07", "h265x"));
        QVERIFY(QDir(folder).entryInfoList(QDir::Files).first().size() > 0);
    }

    void snapshotNames_data()
    {
        QTest::addColumn<int>("imageType");
        QTest::addColumn<QString>("suffix");
        // Image type 0 writes bmp; 1 and 3 write jpg.
        QTest::newRow("0: bmp") << 0 << "bmp";
        QTest::newRow("1: jpg") << 1 << "jpg";
        QTest::newRow("3: jpg as well") << 3 << "jpg";
    }

    void snapshotNames()
    {
        QFETCH(int, imageType);
        QFETCH(QString, suffix);
        const QString folder = m_folder.filePath("cap" + QString::number(imageType));
        writeConfig("[Path]\nCapPath=" + folder.toUtf8() +
                    "\n[Info]\nImageType=" + QByteArray::number(imageType) + "\n");
        QCOMPARE(m_page->PreviewPlay(0, 0, 0), 0);
        feed(0, m_red);
        QVERIFY(waitForColour(0, Qt::red));
        // With false the picture goes to CapPath, named after channel 0 plus one, hence "01".
        QCOMPARE(m_page->CapturePicture(0, false), 0);
        QVERIFY(hasOneFileNamed(folder, "01", suffix));
        const QString picture = QDir(folder).entryInfoList(QDir::Files).first().filePath();
        // The saved picture keeps the stream's own size, not the cell's.
        QCOMPARE(QImage(picture).size(), ColourStream::kSize);

        // With true the picture goes to Cfg/capture.bmp under the application folder instead.
        QCOMPARE(m_page->CapturePicture(0, true), 0);
        QVERIFY(QFile::exists(m_folder.filePath("Cfg/capture.bmp")));
    }

    void soundNeedsAPlayingChannel()
    {
        // Channel 64 is out of range, so SetAudio refuses with -1 and no audio is reported open;
        // -1 reads as closed too.
        QCOMPARE(m_page->SetAudio(64, true), -1);
        QVERIFY(!m_page->IsAudioOpen(64));
        QVERIFY(!m_page->IsAudioOpen(-1));
    }

private:
    CVideoFrame* frame(int nWndIndex) const
    {
        // Cell index to the frame that shows its picture, used for the per-cell flags and for
        // grabs.
        return m_grid->GetVideoWnd(nWndIndex)->GetVideoFrame();
    }

    // The folder holds one file, "<channel>_yyyyMMdd_hhmmss.<suffix>".
    static bool hasOneFileNamed(const QString& folder, const QString& channel,
                                const QString& suffix)
    {
        // Only files count, so subfolders do not spoil the check.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        // channel and suffix enter the pattern unescaped; the values passed here hold no special
        // characters.
        const QRegularExpression name("^" + channel + "_\\d{8}_\\d{6}\\." + suffix + "$");
        if (files.size() == 1 && name.match(files.first()).hasMatch())
            return true;
        // On failure the listing is logged, so the output shows what was written instead.
        qWarning() << "files:" << files;
        return false;
    }

    void feed(int nChannel, const ColourStream::Blocks& blocks)
    {
        for (const auto& block : blocks)
            m_page->InputData(nChannel, block.data(), int(block.size()), nullptr);
    }

    // Waits until the cell's picture shows `colour` at `where` (fractions of its size).
    bool waitForColour(int nWndIndex, const QColor& colour, const QPointF& where = {0.5, 0.5})
    {
        CVideoFrame* target = frame(nWndIndex);
        // qWaitFor keeps the event loop running between polls, so decoding and painting go on; it
        // gives up after 10 seconds.
        return QTest::qWaitFor(
            [&] {
                const QImage picture = target->grab().toImage();
                // where holds fractions, so (0.9, 0.5) on a 300 by 200 grab samples pixel (270,
                // 100).
                const QPoint at(int(picture.width() * where.x()),
                                int(picture.height() * where.y()));
                return ColourStream::near(picture.pixelColor(at), colour);
            },
            10000);
    }

    void writeConfig(const QByteArray& text)
    {
        QFile file(m_folder.filePath("ClientCfg.ini"));
        // WriteOnly truncates, so the empty text from init clears any earlier settings.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Holds the config, the streams and every record and capture folder for the whole run.
    QTemporaryDir m_folder;
    ColourStream::Blocks m_red;
    ColourStream::Blocks m_redBlue;
    // Recreated in init; QScopedPointer deletes the previous page.
    QScopedPointer<CRealPlayWidget> m_page;
    // Owned by the page and fetched again in init along with it.
    CPlayWindowManage* m_grid = nullptr;
};

QTEST_MAIN(TestRealPlayWidget)
#include "tst_realplaywidget.moc"
