/*
 * Arranges a fixed set of video cells inside one frame and keeps track of which cell is current.
 * Every cell is made once in the constructor and kept; changing the count rebuilds only the grid
 * layout and shows the first cells in it. SetWindowCount, a double-click (maximise and restore)
 * and the selection handlers share m_nMode, m_bMaximised and m_nCurWnd. Methods taking an index
 * apply it to that cell, and most of them apply an out-of-range index to every cell or to none.
 */
#include "CPlayWindowManage.h"

#include <cmath>

#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

#include "CVideoFrame.h"
#include "CVideoWnd.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// Where one cell sits in the grid and how many rows and columns it covers.
struct Placement {
    int row;
    int column;
    int rowSpan;
    int columnSpan;
};

// Layouts with one or two large cells; every other count is a plain grid.
QVector<Placement> specialPlacement(int nCount)
{
    // Entry i places cell i; an empty result tells placeCells to build a plain grid.
    QVector<Placement> cells;
    switch (nCount) {
    case 5:
        // Five: cell 0 spans the whole second row under four single cells.
        cells.append({1, 0, 1, 4});
        for (int column = 0; column < 4; ++column)
            cells.append({0, column, 1, 1});
        break;
    case 6:
        // Six: cell 0 covers a 2x2 block at the top left, with two cells to its right and three
        // below it.
        cells = {{0, 0, 2, 2}, {0, 2, 1, 1}, {1, 2, 1, 1},
                 {2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}};
        break;
    case 8:
        // Eight: a 3x3 cell 0 with three cells down its right side and four along the bottom.
        cells.append({0, 0, 3, 3});
        for (int row = 0; row < 3; ++row)
            cells.append({row, 3, 1, 1});
        for (int column = 0; column < 4; ++column)
            cells.append({3, column, 1, 1});
        break;
    case 13:
        // Thirteen: a 2x2 cell 0 in the middle of a 4x4 grid, ringed by twelve single cells.
        cells.append({1, 1, 2, 2});
        for (int column = 0; column < 4; ++column)
            cells.append({0, column, 1, 1});
        cells += {{1, 0, 1, 1}, {1, 3, 1, 1}, {2, 0, 1, 1}, {2, 3, 1, 1}};
        for (int column = 0; column < 4; ++column)
            cells.append({3, column, 1, 1});
        break;
    case 20:
        // Twenty: two 3x3 cells side by side above three rows of six single cells.
        cells = {{0, 0, 3, 3}, {0, 3, 3, 3}};
        for (int row = 3; row < 6; ++row) {
            for (int column = 0; column < 6; ++column)
                cells.append({row, column, 1, 1});
        }
        break;
    default:
        break;
    }
    return cells;
}

} // namespace

CPlayWindowManage::CPlayWindowManage(QWidget* parent)
    : QWidget(parent), m_pVideoFrame(new QFrame(this))
{
    // Cells are created hidden as children of the frame; SetWindowCount decides which ones show.
    // Each cell's signals are routed to this manager, and the two-lens scale signal is passed
    // straight on.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pVideoFrame->setObjectName(QStringLiteral("VideoFrame"));
    layout->addWidget(m_pVideoFrame);
    newGridLayout();

    for (int i = 0; i < MAX_WND; ++i) {
        auto* cell = new CVideoWnd(i, m_pVideoFrame);
        cell->hide();
        m_cells[i] = cell;
        connect(cell, &CVideoWnd::activeWnd, this, &CPlayWindowManage::onCurWndIndexChange);
        connect(cell, &CVideoWnd::doubleClicked, this, &CPlayWindowManage::onWndDoubleClicked);
        connect(cell, &CVideoWnd::sig_selectRegion, this, &CPlayWindowManage::onSelectRegion);
        connect(cell, &CVideoWnd::sig_RectanglePoint, this, &CPlayWindowManage::onRectanglePoint);
        connect(cell, &CVideoWnd::quitDigitalZoom, this, &CPlayWindowManage::quitDigitalZoom);
        connect(cell, &CVideoWnd::quitPTZElect, this, &CPlayWindowManage::quitPTZElect);
        connect(cell, &CVideoWnd::sig_SetScaleTwoLensTimes, this,
                &CPlayWindowManage::sig_SetScaleTwoLensTimes);
    }
}

quintptr CPlayWindowManage::GetWndId(int nIndex) const
{
    // An index with no cell gives 0.
    return isCell(nIndex) ? m_cells[nIndex]->GetWndId() : 0;
}

CVideoWnd* CPlayWindowManage::GetVideoWnd(int nIndex) const
{
    return isCell(nIndex) ? m_cells[nIndex] : nullptr;
}

QVector<CVideoWnd*> CPlayWindowManage::cellsFor(int nIndex) const
{
    // Any index outside the cells means all of them.
    if (nIndex < 0 || nIndex >= MAX_WND)
        return QVector<CVideoWnd*>(m_cells.begin(), m_cells.end());
    return {m_cells[nIndex]};
}

void CPlayWindowManage::newGridLayout()
{
    // The frame can hold only one layout, so the old one is deleted before a new one is set; the
    // cells stay children of the frame.
    delete m_pGridLayout;
    m_pGridLayout = new QGridLayout(m_pVideoFrame);
    m_pGridLayout->setContentsMargins(0, 0, 0, 0);
    m_pGridLayout->setSpacing(0);
}

void CPlayWindowManage::placeCells(int nCount)
{
    QVector<Placement> placement = specialPlacement(nCount);
    if (placement.isEmpty() && nCount > 0) {
        // Plain grid with floor(sqrt(n)) columns, filled row by row. For 7 cells that gives 2
        // columns and rows 0 to 3; for 9 cells, 3 by 3.
        const int columns = static_cast<int>(std::sqrt(static_cast<double>(nCount)));
        for (int i = 0; i < qMin(nCount, MAX_WND); ++i)
            placement.append({i / columns, i % columns, 1, 1});
    }
    for (int i = 0; i < placement.size(); ++i) {
        const Placement& p = placement[i];
        m_pGridLayout->addWidget(m_cells[i], p.row, p.column, p.rowSpan, p.columnSpan);
    }
}

void CPlayWindowManage::setBorderOnly(int nIndex)
{
    // Only the cell whose index matches gets the active border; -1 clears them all.
    for (CVideoWnd* cell : m_cells)
        cell->SetActive(cell->GetWndIndex() == nIndex);
}

void CPlayWindowManage::SetWindowCount(int nCount)
{
    // Every cell is hidden and the grid rebuilt, so an earlier maximised layout is dropped. A
    // count outside 1 to MAX_WND leaves the mode as it was.
    for (CVideoWnd* cell : m_cells)
        cell->hide();
    newGridLayout();
    if (nCount == 1) {
        m_nMode = MODE_SINGLE;
        emit sig_GetScaleTwoLensAbility(0);
    } else if (nCount >= 2 && nCount <= MAX_WND) {
        m_nMode = MODE_MULTI;
        m_cells[0]->ShowScaleSlider(false, 0);
    }
    placeCells(nCount);
    for (int i = 0; i < MAX_WND; ++i)
        m_cells[i]->setVisible(i < nCount);
    m_nWindowCount = nCount;
    // A new layout is never a maximised one.
    m_bMaximised = false;
    // The current cell goes back to 0 without emitting curWndIndexSig.
    setBorderOnly(0);
    m_nCurWnd = 0;
}

void CPlayWindowManage::onCurWndIndexChange(int nIndex)
{
    printPluginLog(
        QStringLiteral("onCurWndIndexChange index=%1 curIndex=%2").arg(nIndex).arg(m_nCurWnd),
        "CPlayWindowManage::onCurWndIndexChange");
    // A click on the cell that is already current, or an invalid index, changes nothing and emits
    // nothing.
    if (nIndex == m_nCurWnd || !isCell(nIndex))
        return;
    if (isCell(m_nCurWnd))
        m_cells[m_nCurWnd]->SetActive(false);
    m_cells[nIndex]->SetActive(true);
    m_nCurWnd = nIndex;
    emit curWndIndexSig(nIndex);
}

void CPlayWindowManage::onWndDoubleClicked(int nIndex)
{
    printPluginLog(QStringLiteral("onWndDoubleClicked"), "CPlayWindowManage::onWndDoubleClicked");
    // Single mode has nothing to maximise.
    if (m_nMode == MODE_SINGLE || !isCell(nIndex))
        return;
    if (!m_bMaximised) {
        // Maximise: the grid is rebuilt with only the clicked cell and the others are hidden. The
        // cell is then made current, which emits only when it was not current before.
        newGridLayout();
        m_pGridLayout->addWidget(m_cells[nIndex], 0, 0);
        m_cells[nIndex]->show();
        m_nMode = MODE_MAXIMISED;
        for (CVideoWnd* cell : m_cells) {
            if (cell->GetWndIndex() != nIndex)
                cell->hide();
        }
        m_bMaximised = true;
        emit sig_GetScaleTwoLensAbility(nIndex);
        onCurWndIndexChange(nIndex);
    } else {
        // Restore: SetWindowCount rebuilds the grid and resets the current cell to 0, so the
        // clicked cell is made current and bordered again afterwards.
        m_nMode = MODE_MULTI;
        SetWindowCount(m_nWindowCount);
        setBorderOnly(nIndex);
        CVideoWnd* cell = m_cells[nIndex];
        cell->ShowScaleSlider(false, 0);
        if (cell->GetAspectMode() == CVideoWnd::ASPECT_ORIGINAL)
            cell->LayoutPicture();
        m_nCurWnd = nIndex;
    }
    update();
}

void CPlayWindowManage::onSelectRegion(void* hWnd, QPoint start, QPoint end)
{
    // The drag's window gives the pixel size, but the region is set on the current cell's frame.
    const QWidget* widget = QWidget::find(reinterpret_cast<WId>(hWnd));
    if (!widget || widget->width() <= 0 || widget->height() <= 0 || !isCell(m_nCurWnd))
        return;
    // Corners are sorted, so a drag in any direction gives the same rectangle.
    const int x0 = qMin(start.x(), end.x());
    const int x1 = qMax(start.x(), end.x());
    const int y0 = qMin(start.y(), end.y());
    const int y1 = qMax(start.y(), end.y());
    const int W = widget->width();
    const int H = widget->height();

    CVideoFrame* frame = m_cells[m_nCurWnd]->GetVideoFrame();
    const VideoRegion current = frame->GetRegion();
    VideoRegion region;
    if (current.isSet()) {
        // A selection inside a zoomed picture narrows the region shown.
        const int Rw = current.width();
        const int Rh = current.height();
        // The selection is scaled into the current region. With W=800, current.left=1000, Rw=4000
        // and x from 200 to 399: left = 200*4000/800+1000 = 2000 and right = 2000+4000*200/800 =
        // 3000.
        region.left = x0 * Rw / W + current.left;
        region.right = region.left + Rw * (x1 - x0 + 1) / W;
        region.top = Rh * y0 / H + current.top;
        region.bottom = (y1 - y0 + 1) * Rh / H + region.top;
    } else {
        // Without a zoom, pixels scale straight to VideoRegion::FULL.
        region.left = x0 * VideoRegion::FULL / W;
        region.right = x1 * VideoRegion::FULL / W;
        region.top = y0 * VideoRegion::FULL / H;
        region.bottom = y1 * VideoRegion::FULL / H;
    }
    // A selection too small to give a rectangle shows the whole picture again.
    if (region.left >= region.right || region.top >= region.bottom)
        region = VideoRegion::whole();
    frame->SetRegion(region);
    emit DigitalZoomSig(QPoint(region.left, region.top), QPoint(region.right, region.bottom),
                        m_nCurWnd);
}

void CPlayWindowManage::onRectanglePoint(void* hWnd, QPoint start, QPoint end)
{
    // Only a window that is a CVideoFrame shows the rubber band.
    if (auto* frame = qobject_cast<CVideoFrame*>(QWidget::find(reinterpret_cast<WId>(hWnd))))
        frame->ShowBand(start, end);
}

void CPlayWindowManage::onVideoSizeChange(int nIndex)
{
    // A valid index puts that cell in original aspect; any other index resets every cell.
    if (isCell(nIndex)) {
        m_cells[nIndex]->SetAspectMode(CVideoWnd::ASPECT_ORIGINAL);
        return;
    }
    for (CVideoWnd* cell : m_cells)
        cell->SetAspectMode(CVideoWnd::ASPECT_RESET);
}

void CPlayWindowManage::setPreviewStatus(int nIndex, bool bPreview)
{
    printPluginLog(QStringLiteral("wnd:%1 preview:%2").arg(nIndex).arg(bPreview),
                   "CPlayWindowManage::setPreviewStatus");
    for (CVideoWnd* cell : cellsFor(nIndex))
        cell->GetVideoFrame()->SetPreviewStatus(bPreview);
}

void CPlayWindowManage::SetAspectMode(int nIndex, int nMode)
{
    // An out-of-range index resets the aspect of all cells whatever mode was asked for.
    if (!isCell(nIndex))
        nMode = CVideoWnd::ASPECT_RESET;
    for (CVideoWnd* cell : cellsFor(nIndex))
        cell->SetAspectMode(nMode);
}

void CPlayWindowManage::SetVideoSize(int nIndex, int nWidth, int nHeight)
{
    if (isCell(nIndex))
        m_cells[nIndex]->SetVideoSize(nWidth, nHeight);
}

void CPlayWindowManage::SetElectStatus(int nIndex, bool bElect)
{
    for (CVideoWnd* cell : cellsFor(nIndex))
        cell->GetVideoFrame()->SetElect(bElect);
    printPluginLog(QStringLiteral("m_bElect = %1").arg(bElect),
                   "CPlayWindowManage::SetElectStatus");
}

void CPlayWindowManage::CancelSelect(int nIndex, bool bSelecting)
{
    for (CVideoWnd* cell : cellsFor(nIndex))
        cell->GetVideoFrame()->SetSelecting(bSelecting);
}

void CPlayWindowManage::ToggleSelect()
{
    if (isCell(m_nCurWnd)) {
        CVideoFrame* frame = m_cells[m_nCurWnd]->GetVideoFrame();
        frame->SetSelecting(!frame->IsSelecting());
    }
}

bool CPlayWindowManage::IsSelecting() const
{
    // False when there is no valid current cell.
    return isCell(m_nCurWnd) && m_cells[m_nCurWnd]->GetVideoFrame()->IsSelecting();
}

void CPlayWindowManage::UpdateWnd(int nIndex)
{
    for (CVideoWnd* cell : cellsFor(nIndex))
        cell->update();
}

void CPlayWindowManage::ShowScaleSlider(int nIndex, bool bShow, float fMaxTimes)
{
    if (isCell(nIndex))
        m_cells[nIndex]->ShowScaleSlider(bShow, fMaxTimes);
}

void CPlayWindowManage::SetSliderTimes(int nIndex, float fTimes)
{
    if (isCell(nIndex))
        m_cells[nIndex]->SetSliderTimes(fTimes);
}

void CPlayWindowManage::RefreshActive()
{
    setBorderOnly(m_nCurWnd);
}

void CPlayWindowManage::ClearActive()
{
    // All borders are cleared; the scale slider is hidden only when a single cell fills the view.
    setBorderOnly(-1);
    if ((m_nMode == MODE_SINGLE || m_nMode == MODE_MAXIMISED) && isCell(m_nCurWnd))
        m_cells[m_nCurWnd]->ShowScaleSlider(false, 0);
}

void CPlayWindowManage::SetTheme(const QString& strTheme)
{
    // Any theme name other than "Black" and "O53" gets a white background and a blue border.
    QString background = QStringLiteral("rgb(255, 255, 255)");
    QColor border(18, 144, 255);
    if (strTheme == QLatin1String("Black")) {
        background = QStringLiteral("rgb(43, 43, 43)");
        border = QColor(196, 0, 34);
    } else if (strTheme == QLatin1String("O53")) {
        background = QStringLiteral("rgb(24, 39, 58)");
        border = QColor(133, 1, 0);
    }
    setStyleSheet(QStringLiteral("#VideoFrame{background-color:%1;}").arg(background));
    for (CVideoWnd* cell : m_cells) {
        cell->SetBorderColor(border);
        cell->setStyleSheet(QStringLiteral("#PlayFrame{background-color:rgb(0, 0, 0);}"));
    }
}

void CPlayWindowManage::SetBackImage(const QString& strPath)
{
    // Only cell 0 gets the back image.
    m_cells[0]->GetVideoFrame()->SetBackImage(strPath);
}
