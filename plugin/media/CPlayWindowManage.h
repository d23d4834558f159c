#pragma once

#include <array>

#include <QPoint>
#include <QWidget>

class CVideoWnd;
class QFrame;
class QGridLayout;

// The grid of 64 video cells of a page, of which a chosen number is laid out. It keeps the
// current cell and its border, maximises a cell on double click and turns a rectangle dragged
// over a cell into a digital-zoom region in 1/8192 of the picture.
//
// Operations that take a cell index treat an index above 63 (such as -1) as every cell where
// their comment says "all", and as no cell otherwise.
class CPlayWindowManage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MAX_WND = 64;
    enum Mode { MODE_NONE = 0, MODE_SINGLE = 1, MODE_MULTI = 2, MODE_MAXIMISED = 3 };

    explicit CPlayWindowManage(QWidget* parent = nullptr);

    void SetWindowCount(int nCount);
    int GetWindowCount() const { return m_nWindowCount; }
    int GetCurWnd() const { return m_nCurWnd; }
    int GetMode() const { return m_nMode; }
    // The native render window of the cell; 0 for an index outside 0 to 63.
    quintptr GetWndId(int nIndex) const;
    CVideoWnd* GetVideoWnd(int nIndex) const;

    void setPreviewStatus(int nIndex, bool bPreview); // all
    void SetAspectMode(int nIndex, int nMode);        // all: each cell gets -1
    void SetVideoSize(int nIndex, int nWidth, int nHeight);
    void SetElectStatus(int nIndex, bool bElect);   // all
    void CancelSelect(int nIndex, bool bSelecting); // all
    void ToggleSelect();
    bool IsSelecting() const;
    void UpdateWnd(int nIndex); // all
    void ShowScaleSlider(int nIndex, bool bShow, float fMaxTimes);
    void SetSliderTimes(int nIndex, float fTimes);
    void RefreshActive();
    void ClearActive();
    void SetTheme(const QString& strTheme);
    void SetBackImage(const QString& strPath);

signals:
    void DigitalZoomSig(QPoint start, QPoint end, int nWndIndex);
    void curWndIndexSig(int nWndIndex);
    void quitDigitalZoom(int nWndIndex);
    void quitPTZElect(int nWndIndex);
    void sig_GetScaleTwoLensAbility(int nWndIndex);
    void sig_SetScaleTwoLensTimes(float fTimes, int nWndNo);

public slots:
    void onCurWndIndexChange(int nIndex);
    void onWndDoubleClicked(int nIndex);
    void onSelectRegion(void* hWnd, QPoint start, QPoint end);
    void onRectanglePoint(void* hWnd, QPoint start, QPoint end);
    void onVideoSizeChange(int nIndex);

private:
    static bool isCell(int nIndex) { return nIndex >= 0 && nIndex < MAX_WND; }
    // The cells an operation marked "all" acts on.
    QVector<CVideoWnd*> cellsFor(int nIndex) const;
    void newGridLayout();
    void placeCells(int nCount);
    void setBorderOnly(int nIndex);

    QFrame* m_pVideoFrame;
    QGridLayout* m_pGridLayout = nullptr;
    std::array<CVideoWnd*, MAX_WND> m_cells{};
    int m_nCurWnd = 0;
    int m_nWindowCount = 0;
    bool m_bMaximised = false;
    int m_nMode = MODE_NONE;
};
