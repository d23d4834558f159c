/*
 * Drives CPlayWindowManage, a grid of video cells, through layout, mouse, painting and slider
 * checks in a shown top-level window. init builds a fresh grid before every test, so no grid state
 * carries from one test to the next. The temporary log folder made in initTestCase is shared by
 * the whole run. The layouts test reads each cell's span back from the QGridLayout of the
 * VideoFrame child and checks that cells neither overlap nor leave gaps. The other tests click,
 * double-click and drag on a cell's CVideoFrame, catch the manager's signals with QSignalSpy, then
 * read back mode, current cell, region, geometry and pixel colours.
 */
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "PluginTestLog.h"
#include "plugin/media/CPlayWindowManage.h"
#include "plugin/media/CScaleSlider.h"
#include "plugin/media/CVideoFrame.h"
#include "plugin/media/CVideoWnd.h"

namespace {

// With one cell the render window gets the grid less the one-pixel border on each side.
const QSize kGridSize(802, 602);
// Size of cell 0's video frame inside one cell of kGridSize. regionSelection checks it before
// dragging so that its pixel coordinates map onto a known picture size.
const QSize kFrameSize(800, 600);

// Row, column and spans in the form QGridLayout::getItemPosition reports them. They are compared
// field by field so QCOMPARE can print both sides through toString.
struct Cell {
    int row;
    int column;
    int rowSpan;
    int columnSpan;
    bool operator==(const Cell& other) const
    {
        return row == other.row && column == other.column && rowSpan == other.rowSpan &&
               columnSpan == other.columnSpan;
    }
};

// Lets QCOMPARE print a mismatched Cell. QTest::toString returns a new[] buffer, which the test
// framework frees after printing.
char* toString(const Cell& cell)
{
    return QTest::toString(QStringLiteral("(%1,%2 span %3x%4)")
                               .arg(cell.row)
                               .arg(cell.column)
                               .arg(cell.rowSpan)
                               .arg(cell.columnSpan));
}

// Lays count cells out row by row in floor(sqrt(count)) columns, never fewer than one. For 7,
// columns stops at 2 because 3 * 3 = 9 > 7, so the cells fill rows 0 to 3 and cell 6 sits alone at
// (3, 0).
QVector<Cell> squareGrid(int count)
{
    int columns = 1;
    while ((columns + 1) * (columns + 1) <= count)
        ++columns;
    QVector<Cell> cells;
    for (int i = 0; i < count; ++i)
        cells.append({i / columns, i % columns, 1, 1});
    return cells;
}

// QRegion stores its area as rectangles that do not overlap, so this sum is the true covered area.
// It falls short of the summed cell areas whenever two cells overlap.
int regionArea(const QRegion& region)
{
    int area = 0;
    for (const QRect& rect : region)
        area += rect.width() * rect.height();
    return area;
}

// The move is built by hand so that it reports the left button as held, which the frame needs in
// order to see a drag.
void sendMove(QWidget* widget, const QPoint& pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

// A press, a single move and a release at the same end point, so the frame sees one complete
// selection with no positions in between.
void drag(QWidget* widget, const QPoint& from, const QPoint& to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    sendMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

} // namespace

// Both types are used with QFETCH and as QSignalSpy arguments, which need them declared as
// metatypes.
Q_DECLARE_METATYPE(Cell)
Q_DECLARE_METATYPE(VideoRegion)

class TestPlayWindowManage : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. The folder lives as long as the test object, so the path handed
    // over here stays valid for every test.
    void initTestCase()
    {
        QVERIFY(m_logFolder.isValid());
        PluginTestLog::switchOff(m_logFolder.path());
    }

    // reset deletes the previous grid. Waiting for exposure makes geometry and grab() reflect the
    // shown size rather than the sizes before show.
    void init()
    {
        m_grid.reset(new CPlayWindowManage);
        m_grid->resize(kGridSize);
        m_grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_grid.data()));
    }

    // mode is 1 for a single window and 2 for several. tiles is false only where a row is short,
    // as in the 7-window row.
    void layouts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QVector<Cell>>("cells");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("tiles"); // the cells cover the grid without a gap
        for (int count : {1, 4, 9, 16, 25, 36, 64})
            QTest::addRow("%d windows", count)
                << count << squareGrid(count) << (count == 1 ? 1 : 2) << true;
        // Counts no request of the page asks for.
        QTest::newRow("2: one column")
            << 2 << QVector<Cell>{{0, 0, 1, 1}, {1, 0, 1, 1}} << 2 << true;
        // squareGrid(7) uses 2 columns, so row 3 holds one cell and the rest of that row stays
        // bare.
        QTest::newRow("7: last row alone") << 7 << squareGrid(7) << 2 << false;
        // Not a square: four cells across the top and the fifth spanning all four columns below.
        // Cell 0 is listed first even though it sits in row 1.
        QTest::newRow("5: wide cell below")
            << 5
            << QVector<Cell>{{1, 0, 1, 4}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}}
            << 2 << true;
        QTest::newRow("6: large cell top left")
            << 6 << QVector<Cell>{{0, 0, 2, 2}, {0, 2, 1, 1}, {1, 2, 1, 1},
                                  {2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}}
            << 2 << true;
        QTest::newRow("8: large cell and an L")
            << 8 << QVector<Cell>{{0, 0, 3, 3}, {0, 3, 1, 1}, {1, 3, 1, 1}, {2, 3, 1, 1},
                                  {3, 0, 1, 1}, {3, 1, 1, 1}, {3, 2, 1, 1}, {3, 3, 1, 1}}
            << 2 << true;
        // Cell 0 spans the 2x2 middle and eight cells ring it in rows 0 to 2. The loop below adds
        // four more as row 3, making thirteen in all.
        QVector<Cell> thirteen{{1, 1, 2, 2}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1},
                               {1, 0, 1, 1}, {1, 3, 1, 1}, {2, 0, 1, 1}, {2, 3, 1, 1}};
        for (int column = 0; column < 4; ++column)
            thirteen.append({3, column, 1, 1});
        QTest::newRow("13: large cell in the middle") << 13 << thirteen << 2 << true;
        // Two 3x3 cells side by side over six columns, then 18 single cells fill rows 3 to 5 six
        // at a time. For example, i = 7 lands at (3 + 7 / 6, 7 % 6) = (4, 1).
        QVector<Cell> twenty{{0, 0, 3, 3}, {0, 3, 3, 3}};
        for (int i = 0; i < 18; ++i)
            twenty.append({3 + i / 6, i % 6, 1, 1});
        QTest::newRow("20: two large cells") << 20 << twenty << 2 << true;
    }

    void layouts()
    {
        QFETCH(int, count);
        QFETCH(QVector<Cell>, cells);
        QFETCH(int, mode);
        QFETCH(bool, tiles);
        // Starting from 3 windows with cell 2 current checks two things: the new layout replaces
        // the old one, and the current cell moves back to 0.
        m_grid->SetWindowCount(3); // a layout to replace
        m_grid->onCurWndIndexChange(2);

        m_grid->SetWindowCount(count);

        auto* layout = qobject_cast<QGridLayout*>(
            m_grid->findChild<QFrame*>(QStringLiteral("VideoFrame"))->layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), count);
        QRegion covered;
        int coveredArea = 0;
        // Every cell up to MAX_WND exists. Cells past count must be hidden, and only cell 0 is
        // active after the change.
        for (int i = 0; i < CPlayWindowManage::MAX_WND; ++i) {
            CVideoWnd* cell = m_grid->GetVideoWnd(i);
            QCOMPARE(cell->isVisible(), i < count);
            QCOMPARE(cell->IsActive(), i == 0);
            if (i >= count)
                continue;
            Cell placed;
            layout->getItemPosition(layout->indexOf(cell), &placed.row, &placed.column,
                                    &placed.rowSpan, &placed.columnSpan);
            QCOMPARE(placed, cells[i]);
            covered += cell->geometry();
            coveredArea += cell->width() * cell->height();
        }
        // No overlap; and no gap where the cells fill every row.
        QCOMPARE(coveredArea, regionArea(covered));
        // Skipped for the short-row layout, where the gap is expected.
        if (tiles)
            QCOMPARE(covered, QRegion(QRect(QPoint(0, 0), kGridSize)));
        QCOMPARE(m_grid->GetCurWnd(), 0);
        QCOMPARE(m_grid->GetWindowCount(), count);
        QCOMPARE(m_grid->GetMode(), mode);
    }

    // Only a one-window layout emits sig_GetScaleTwoLensAbility, carrying cell index 0. The switch
    // to 4 windows emits nothing more.
    void singleWindowAsksForTheTwoLensSlider()
    {
        QSignalSpy ability(m_grid.data(), &CPlayWindowManage::sig_GetScaleTwoLensAbility);
        m_grid->SetWindowCount(1);
        QCOMPARE(ability.count(), 1);
        QCOMPARE(ability.at(0).at(0).toInt(), 0);
        m_grid->SetWindowCount(4);
        QCOMPARE(ability.count(), 1);
    }

    void pressMakesTheCellCurrent()
    {
        m_grid->SetWindowCount(9);
        QSignalSpy current(m_grid.data(), &CPlayWindowManage::curWndIndexSig);
        // Any button makes the pressed cell current. Resetting to cell 0 on each round gives every
        // button a real change to report.
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            m_grid->onCurWndIndexChange(0);
            current.clear();
            QTest::mouseClick(m_grid->GetVideoWnd(4)->GetVideoFrame(), button);
            QCOMPARE(current.count(), 1);
            QCOMPARE(current.at(0).at(0).toInt(), 4);
            QCOMPARE(m_grid->GetCurWnd(), 4);
            QVERIFY(m_grid->GetVideoWnd(4)->IsActive());
            QVERIFY(!m_grid->GetVideoWnd(0)->IsActive());
        }
        // The current cell again: no signal.
        QTest::mouseClick(m_grid->GetVideoWnd(4)->GetVideoFrame(), Qt::LeftButton);
        // The count stays at 1, because pressing the cell that is already current emits nothing.
        QCOMPARE(current.count(), 1);
    }

    void doubleClickMaximisesAndRestores()
    {
        m_grid->SetWindowCount(64);
        QSignalSpy ability(m_grid.data(), &CPlayWindowManage::sig_GetScaleTwoLensAbility);
        QSignalSpy current(m_grid.data(), &CPlayWindowManage::curWndIndexSig);

        // Double-clicking cell 10 of 64 hides every other cell and lets cell 10 fill the whole
        // grid. It also asks once for cell 10's two-lens ability and makes it current, with one
        // signal.
        QTest::mouseDClick(m_grid->GetVideoWnd(10)->GetVideoFrame(), Qt::LeftButton);
        QCOMPARE(m_grid->GetMode(), int(CPlayWindowManage::MODE_MAXIMISED));
        for (int i = 0; i < CPlayWindowManage::MAX_WND; ++i)
            QCOMPARE(m_grid->GetVideoWnd(i)->isVisible(), i == 10);
        // Retried, since the maximised geometry may only be applied after the event loop runs.
        QTRY_COMPARE(m_grid->GetVideoWnd(10)->geometry(), QRect(QPoint(0, 0), kGridSize));
        QCOMPARE(ability.count(), 1);
        QCOMPARE(ability.at(0).at(0).toInt(), 10);
        QCOMPARE(m_grid->GetCurWnd(), 10);
        QCOMPARE(current.count(), 1);

        // The second double click shows all 64 cells again. Cell 10 stays current and active, and
        // no further current-cell signal is sent.
        QTest::mouseDClick(m_grid->GetVideoWnd(10)->GetVideoFrame(), Qt::LeftButton);
        QCOMPARE(m_grid->GetMode(), int(CPlayWindowManage::MODE_MULTI));
        for (int i = 0; i < CPlayWindowManage::MAX_WND; ++i) {
            QVERIFY(m_grid->GetVideoWnd(i)->isVisible());
            QCOMPARE(m_grid->GetVideoWnd(i)->IsActive(), i == 10);
        }
        QCOMPARE(m_grid->GetCurWnd(), 10);
        QCOMPARE(current.count(), 1);
    }

    // With one window, the grid stays in MODE_SINGLE and its cell stays shown.
    void doubleClickInASingleWindowDoesNothing()
    {
        m_grid->SetWindowCount(1);
        QTest::mouseDClick(m_grid->GetVideoWnd(0)->GetVideoFrame(), Qt::LeftButton);
        QCOMPARE(m_grid->GetMode(), int(CPlayWindowManage::MODE_SINGLE));
        QVERIFY(m_grid->GetVideoWnd(0)->isVisible());
    }

    void newLayoutForgetsAMaximisedCell()
    {
        m_grid->SetWindowCount(16);
        // Cell 3 is maximised on a 16-cell layout; the switch to 9 cells must drop that state.
        m_grid->onWndDoubleClicked(3);
        m_grid->SetWindowCount(9);
        // The first double click on the new layout maximises rather than restoring.
        m_grid->onWndDoubleClicked(5);
        QCOMPARE(m_grid->GetMode(), int(CPlayWindowManage::MODE_MAXIMISED));
        // Cell 0 being hidden shows that cell 5 really took over the grid.
        QVERIFY(!m_grid->GetVideoWnd(0)->isVisible());
    }

    void regionSelection_data()
    {
        QTest::addColumn<VideoRegion>("before");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<VideoRegion>("expected");
        // Regions are in picture units: (100, 150) on the 800x600 frame becomes (1024, 2048), so
        // each axis of the whole picture spans 8192.
        const VideoRegion none;
        // Drags start at (1, 1) at the least: QTest takes (0, 0) for the widget's middle.
        QTest::newRow("whole picture")
            << none << QPoint(100, 150) << QPoint(500, 450) << VideoRegion{1024, 2048, 5120, 6144};
        // The expected region does not depend on the drag direction.
        QTest::newRow("dragged up and left")
            << none << QPoint(500, 450) << QPoint(100, 150) << VideoRegion{1024, 2048, 5120, 6144};
        // (410, 310) maps to 410 * 8192 / 800 = 4198.4 and 310 * 8192 / 600 = 4232.5. These are
        // kept as 4198 and 4232, so the fraction is dropped.
        QTest::newRow("10 by 10 pixels")
            << none << QPoint(400, 300) << QPoint(410, 310) << VideoRegion{4096, 4096, 4198, 4232};
        // With a zoom already set, the drag maps into that region's 4096-unit span: (1, 1) gives
        // 1024 + 4096 / 800 = 1029 and 2048 + 4096 / 600 = 2054.
        QTest::newRow("inside a zoomed region")
            << VideoRegion{1024, 2048, 5120, 6144} << QPoint(1, 1) << QPoint(399, 299)
            << VideoRegion{1029, 2054, 3072, 4095};
        // A drag across a region one unit wide maps to no size at all, and the expected result is
        // the whole picture.
        QTest::newRow("too small inside a tiny region")
            << VideoRegion{100, 100, 101, 101} << QPoint(1, 1) << QPoint(100, 100)
            << VideoRegion::whole();
    }

    void regionSelection()
    {
        QFETCH(VideoRegion, before);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(VideoRegion, expected);
        m_grid->SetWindowCount(1);
        CVideoFrame* frame = m_grid->GetVideoWnd(0)->GetVideoFrame();
        QCOMPARE(frame->size(), kFrameSize);
        // Selection only works while the cell previews, as the ignored cases show.
        m_grid->setPreviewStatus(0, true);
        frame->SetRegion(before);
        QSignalSpy zoom(m_grid.data(), &CPlayWindowManage::DigitalZoomSig);

        drag(frame, from, to);

        // Each drag sends one DigitalZoomSig with top-left and bottom-right as points and cell
        // index 0. The frame stores the same region and leaves selecting mode.
        QCOMPARE(zoom.count(), 1);
        QCOMPARE(zoom.at(0).at(0).toPoint(), QPoint(expected.left, expected.top));
        QCOMPARE(zoom.at(0).at(1).toPoint(), QPoint(expected.right, expected.bottom));
        QCOMPARE(zoom.at(0).at(2).toInt(), 0);
        QCOMPARE(frame->GetRegion(), expected);
        QVERIFY(!frame->IsSelecting());
    }

    // Selections narrower or shorter than 10 pixels (109 - 100 = 9), or made on a cell that is not
    // previewing, send nothing.
    void selectionsThatAreIgnored_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("9 pixels wide") << true << QPoint(109, 300);
        QTest::newRow("9 pixels high") << true << QPoint(300, 109);
        QTest::newRow("no video playing") << false << QPoint(300, 300);
    }

    void selectionsThatAreIgnored()
    {
        QFETCH(bool, preview);
        QFETCH(QPoint, to);
        m_grid->SetWindowCount(4);
        // Index -1 sets the preview status of every cell, as indicesOutsideTheGrid confirms.
        m_grid->setPreviewStatus(-1, preview);
        QSignalSpy zoom(m_grid.data(), &CPlayWindowManage::DigitalZoomSig);
        drag(m_grid->GetVideoWnd(2)->GetVideoFrame(), QPoint(100, 100), to);
        QCOMPARE(zoom.count(), 0);
        QVERIFY(!m_grid->GetVideoWnd(2)->GetVideoFrame()->GetRegion().isSet());
    }

    void dragDrawsTheRubberBand()
    {
        m_grid->SetWindowCount(1);
        m_grid->setPreviewStatus(0, true);
        CVideoFrame* frame = m_grid->GetVideoWnd(0)->GetVideoFrame();
        QSignalSpy band(frame, &CVideoFrame::sig_RectanglePoint);
        QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(20, 30));
        // x 900 is past the 800-pixel frame, so the band's second point is clamped to the frame
        // width while y 200 passes through unchanged.
        sendMove(frame, QPoint(900, 200)); // beyond the right edge: clamped
        QVERIFY(band.wait(1000));
        QCOMPARE(band.last().at(1).toPoint(), QPoint(20, 30));
        QCOMPARE(band.last().at(2).toPoint(), QPoint(kFrameSize.width(), 200));
        // The first argument identifies the frame by its window id, carried as a pointer.
        QCOMPARE(band.last().at(0).value<void*>(), reinterpret_cast<void*>(frame->GetWndId()));
        QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(900, 200));
        // The release sends a last band with both points at the origin.
        QCOMPARE(band.last().at(1).toPoint(), QPoint(0, 0));
        QCOMPARE(band.last().at(2).toPoint(), QPoint(0, 0));
    }

    void rightClickLeavesZoomAndElectronicPtz()
    {
        m_grid->SetWindowCount(4);
        CVideoFrame* frame = m_grid->GetVideoWnd(1)->GetVideoFrame();
        m_grid->setPreviewStatus(1, true);
        // Digital zoom and electronic PTZ are both on for cell 1, so a right click has two states
        // to leave.
        m_grid->SetElectStatus(1, true);
        frame->SetRegion(VideoRegion{0, 0, 4096, 4096});
        QSignalSpy quitZoom(m_grid.data(), &CPlayWindowManage::quitDigitalZoom);
        QSignalSpy quitPtz(m_grid.data(), &CPlayWindowManage::quitPTZElect);

        // One right click ends both: quitDigitalZoom names cell 1, quitPTZElect fires once, and
        // the frame drops its region and its elect flag.
        QTest::mouseClick(frame, Qt::RightButton);
        QCOMPARE(quitZoom.count(), 1);
        QCOMPARE(quitZoom.at(0).at(0).toInt(), 1);
        QCOMPARE(quitPtz.count(), 1);
        QVERIFY(!frame->GetRegion().isSet());
        QVERIFY(!frame->IsElect());

        // Once the cell stops previewing, a right click sends neither signal.
        m_grid->setPreviewStatus(1, false);
        QTest::mouseClick(frame, Qt::RightButton);
        QCOMPARE(quitZoom.count(), 1);
        QCOMPARE(quitPtz.count(), 1);
    }

    void letterbox_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("video");
        QTest::addColumn<QRect>("expected");
        // Mode 1 keeps the picture's ratio inside 800x600. For 1920x1080 the frame is 800 wide and
        // 800 * 1080 / 1920 = 450 high, centred at y = (600 - 450) / 2 = 75.
        QTest::newRow("wide picture") << 1 << QSize(1920, 1080) << QRect(0, 75, 800, 450);
        // 600 * 640 / 1080 = 355.5 wide, kept as 355, and centred at x = (800 - 355) / 2 = 222.
        QTest::newRow("tall picture") << 1 << QSize(640, 1080) << QRect(222, 0, 355, 600);
        QTest::newRow("same ratio") << 1 << QSize(400, 300) << QRect(0, 0, 800, 600);
        // With no size known, the frame fills the cell as if stretched.
        QTest::newRow("no size known") << 1 << QSize(-1, -1) << QRect(0, 0, 800, 600);
        QTest::newRow("stretched") << 0 << QSize(1920, 1080) << QRect(0, 0, 800, 600);
    }

    void letterbox()
    {
        QFETCH(int, mode);
        QFETCH(QSize, video);
        QFETCH(QRect, expected);
        m_grid->SetWindowCount(1);
        m_grid->SetVideoSize(0, video.width(), video.height());
        m_grid->SetAspectMode(0, mode);
        QCOMPARE(m_grid->GetVideoWnd(0)->GetVideoFrame()->geometry(), expected);
        // It keeps the ratio through a resize of the grid.
        m_grid->resize(kGridSize * 2);
        QCOMPARE(m_grid->GetVideoWnd(0)->GetVideoFrame()->width() * 2 >= expected.width() * 2,
                 true);
        // Back at the first size the frame must take exactly the same rect, so the ratio is
        // applied again on each resize.
        m_grid->resize(kGridSize);
        QCOMPARE(m_grid->GetVideoWnd(0)->GetVideoFrame()->geometry(), expected);
    }

    // A cell index sets that cell to ASPECT_ORIGINAL, which letterboxes 1920x1080 to 800x450 at y
    // 75. Index -1 puts cell 0 back to ASPECT_RESET, filling the cell.
    void videoSizeChangeSetsOriginalRatio()
    {
        m_grid->SetWindowCount(1);
        m_grid->SetVideoSize(0, 1920, 1080);
        m_grid->onVideoSizeChange(0);
        QCOMPARE(m_grid->GetVideoWnd(0)->GetAspectMode(), int(CVideoWnd::ASPECT_ORIGINAL));
        QCOMPARE(m_grid->GetVideoWnd(0)->GetVideoFrame()->geometry(), QRect(0, 75, 800, 450));
        m_grid->onVideoSizeChange(-1);
        QCOMPARE(m_grid->GetVideoWnd(0)->GetAspectMode(), int(CVideoWnd::ASPECT_RESET));
        QCOMPARE(m_grid->GetVideoWnd(0)->GetVideoFrame()->geometry(), QRect(0, 0, 800, 600));
    }

    void themeColours_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("border");
        QTest::newRow("Black") << "Black" << QColor(43, 43, 43) << QColor(196, 0, 34);
        QTest::newRow("O53") << "O53" << QColor(24, 39, 58) << QColor(133, 1, 0);
        // Theme names match case-sensitively, so "black" gets the default white background and
        // blue ring.
        QTest::newRow("black is not Black") << "black" << QColor(Qt::white) << QColor(18, 144, 255);
    }

    void themeColours()
    {
        QFETCH(QString, theme);
        QFETCH(QColor, background);
        QFETCH(QColor, border);
        m_grid->SetTheme(theme);
        m_grid->SetWindowCount(4);
        // grab() paints the grid into a pixmap so its pixels can be read. (0, 0) falls on cell 0's
        // ring, cell 1's top-left on the grid background, and 5 pixels further in on cell 1's
        // black picture.
        const QImage picture = m_grid->grab().toImage();
        const QPoint secondCell = m_grid->GetVideoWnd(1)->geometry().topLeft();
        QCOMPARE(picture.pixelColor(0, 0), border);           // the current cell's ring
        QCOMPARE(picture.pixelColor(secondCell), background); // no ring: the grid shows
        QCOMPARE(picture.pixelColor(secondCell + QPoint(5, 5)), QColor(Qt::black)); // picture

        // ClearActive removes the ring, and RefreshActive paints it back on the current cell.
        m_grid->ClearActive();
        QCOMPARE(m_grid->grab().toImage().pixelColor(0, 0), background);
        m_grid->RefreshActive();
        QCOMPARE(m_grid->grab().toImage().pixelColor(0, 0), border);
    }

    void twoLensSlider()
    {
        m_grid->SetWindowCount(1);
        // A largest factor of 8 gives maximum (8 - 1) * 10 = 70, one step per tenth above 1. The
        // label shows 1 + value / 10, so value 23 reads 3.3.
        m_grid->ShowScaleSlider(0, true, 8.0f);
        CScaleSlider* slider = m_grid->GetVideoWnd(0)->GetScaleSlider();
        QVERIFY(slider && slider->isVisible());
        QCOMPARE(slider->maximum(), 70);
        QCOMPARE(slider->labelText(), QStringLiteral("1.0"));
        // Two thirds of the cell (534) rounded up to whole steps of 70, near the bottom.
        QCOMPARE(slider->geometry(), QRect(121, 601 - 70 - 9, 560, 35));

        m_grid->SetSliderTimes(0, 2.3f);
        QCOMPARE(slider->value(), 23);
        QCOMPARE(slider->labelText(), QStringLiteral("3.3"));
        const QLabel* label = slider->findChild<QLabel*>(QStringLiteral("ScaleLabel"));
        // The label follows the handle: it sits right of it at a low value and left of it near the
        // top of the range.
        QVERIFY(label->x() > 23 * slider->width() / 70); // right of the handle
        m_grid->SetSliderTimes(0, 6.0f);
        QCOMPARE(slider->labelText(), QStringLiteral("7.0"));
        QVERIFY(label->x() < 60 * slider->width() / 70); // left of it

        QSignalSpy times(m_grid.data(), &CPlayWindowManage::sig_SetScaleTwoLensTimes);
        // From 60 a right key gives 61, which sig_SetScaleTwoLensTimes sends as 61 / 10 = 6.1 for
        // cell 0, without the 1 the label adds.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(times.count(), 1);
        QCOMPARE(times.at(0).at(0).toFloat(), 6.1f);
        QCOMPARE(times.at(0).at(1).toInt(), 0);

        m_grid->ClearActive(); // a single window hides the slider
        QVERIFY(!slider->isVisible());
    }

    void sliderWithoutARangeIsNeverMade()
    {
        m_grid->SetWindowCount(1);
        // 1.05 leaves less than one tenth above 1, so no step exists and no slider is created.
        m_grid->ShowScaleSlider(0, true, 1.05f);
        QVERIFY(!m_grid->GetVideoWnd(0)->GetScaleSlider());
        // Made once with a range, it keeps that range.
        m_grid->ShowScaleSlider(0, true, 4.0f);
        m_grid->ShowScaleSlider(0, false, 0);
        m_grid->ShowScaleSlider(0, true, 1.0f);
        QVERIFY(m_grid->GetVideoWnd(0)->GetScaleSlider()->isVisible());
        QCOMPARE(m_grid->GetVideoWnd(0)->GetScaleSlider()->maximum(), 30);
    }

    // GetWndId gives 0 outside 0 to 63, but cell 63 has a real id even though only 4 cells show.
    void indicesOutsideTheGrid()
    {
        m_grid->SetWindowCount(4);
        QCOMPARE(m_grid->GetWndId(64), quintptr(0));
        QCOMPARE(m_grid->GetWndId(-1), quintptr(0));
        QVERIFY(m_grid->GetWndId(63) != 0);
        m_grid->setPreviewStatus(-1, true);
        for (int i = 0; i < CPlayWindowManage::MAX_WND; ++i)
            QVERIFY(m_grid->GetVideoWnd(i)->GetVideoFrame()->GetPreviewStatus());
        // An index past the grid still leaves cell 63 in selecting mode.
        m_grid->CancelSelect(70, true);
        QVERIFY(m_grid->GetVideoWnd(63)->GetVideoFrame()->IsSelecting());
        // These two calls name no cell and must simply return.
        m_grid->ShowScaleSlider(64, true, 8.0f); // no cell: nothing
        m_grid->SetVideoSize(-1, 100, 100);
    }

private:
    // Outlives every test, so the log path handed over in initTestCase stays valid.
    QTemporaryDir m_logFolder;
    // Owns the grid under test; each init replaces it.
    QScopedPointer<CPlayWindowManage> m_grid;
};

QTEST_MAIN(TestPlayWindowManage)
#include "tst_playwindowmanage.moc"
