#pragma once

#include <atomic>

#include <QColor>
#include <QFrame>

#include "CVideoFrame.h"

class CScaleSlider;

// One cell of the grid: a one-pixel border ring (drawn while the cell is current) around the
// render window, which fills the cell or keeps the picture's ratio (letterbox).
class CVideoWnd : public QFrame
{
    Q_OBJECT

public:
    enum AspectMode { ASPECT_RESET = -1, ASPECT_FILL = 0, ASPECT_ORIGINAL = 1 };

    CVideoWnd(int nWndIndex, QWidget* parent = nullptr);

    int GetWndIndex() const { return m_nWndIndex; }
    quintptr GetWndId() const { return m_hWnd; }
    CVideoFrame* GetVideoFrame() const { return m_pVideoFrame; }

    void SetActive(bool bActive);
    bool IsActive() const { return m_bActive; }
    void SetBorderColor(const QColor& color);
    // Any mode other than original ratio forgets the picture size.
    void SetAspectMode(int nMode);
    int GetAspectMode() const { return m_nAspectMode; }
    // Stores the picture size without re-laying the picture; safe from any thread.
    void SetVideoSize(int nWidth, int nHeight);
    // Lays the render window out for the aspect mode and the picture size.
    void LayoutPicture();

    // Shows the two-lens slider or hides it. The slider is made on the first show with the
    // largest factor, which then stays; a factor that gives it no step makes none.
    void ShowScaleSlider(bool bShow, float fMaxTimes);
    void SetSliderTimes(float fTimes);
    CScaleSlider* GetScaleSlider() const { return m_pSlider; }

signals:
    void doubleClicked(int nWndIndex);
    void activeWnd(int nWndIndex);
    void sig_RectanglePoint(void* hWnd, QPoint start, QPoint cur);
    void sig_selectRegion(void* hWnd, QPoint start, QPoint end);
    void quitDigitalZoom(int nWndIndex);
    void quitPTZElect(int nWndIndex);
    void sig_SetScaleTwoLensTimes(float fTimes, int nWndNo);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeSlider();
    bool filterSliderEvent(QEvent* event);
    QRegion borderRing() const;

    int m_nWndIndex;
    QFrame* m_pPlayFrame;
    CVideoFrame* m_pVideoFrame;
    quintptr m_hWnd;
    bool m_bActive = false;
    QColor m_borderColor;
    int m_nAspectMode = ASPECT_FILL;
    // Written by the live page's stream input on a device thread.
    std::atomic<int> m_nVideoWidth{-1};
    std::atomic<int> m_nVideoHeight{-1};
    CScaleSlider* m_pSlider = nullptr;
};
