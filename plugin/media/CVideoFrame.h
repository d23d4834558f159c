#pragma once

#include <QBasicTimer>
#include <QFrame>
#include <QPoint>
#include <QString>

#include "VideoRegion.h"

class CRegionBand;

// The native render window of a cell: a decode port draws the picture into it. The user drags
// a rectangle over a playing picture to pick a digital-zoom region, and right-clicks to leave
// digital zoom or electronic pan/tilt/zoom.
class CVideoFrame : public QFrame
{
    Q_OBJECT

public:
    explicit CVideoFrame(QWidget* parent = nullptr);

    void SetWndIndex(int nIndex) { m_nWndIndex = nIndex; }
    int GetWndIndex() const { return m_nWndIndex; }
    // The native window a decode port draws into.
    quintptr GetWndId() const { return m_hWnd; }

    void SetBackImage(const QString& strPath);
    void SetRegion(const VideoRegion& region) { m_region = region; }
    VideoRegion GetRegion() const { return m_region; }
    void SetPreviewStatus(bool bPreview) { m_bPreview = bPreview; }
    bool GetPreviewStatus() const { return m_bPreview; }
    void SetElect(bool bElect) { m_bElect = bElect; }
    bool IsElect() const { return m_bElect; }
    // false also forgets the region.
    void SetSelecting(bool bSelecting);
    bool IsSelecting() const { return m_bSelecting; }
    // Shows the rubber band of a drag from `start` to `cur`; two null points hide it.
    void ShowBand(const QPoint& start, const QPoint& cur);

signals:
    void doubleClicked(int nWndIndex);
    void activeWnd(int nWndIndex);
    void sig_RectanglePoint(void* hWnd, QPoint start, QPoint cur);
    void sig_selectRegion(void* hWnd, QPoint start, QPoint end);
    void quitDigitalZoom(int nWndIndex);
    void quitPTZElect(int nWndIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void* nativeHandle() const { return reinterpret_cast<void*>(m_hWnd); }

    int m_nWndIndex = -1;
    quintptr m_hWnd = 0;
    QString m_strBackImage;
    VideoRegion m_region;
    bool m_bPreview = false;
    bool m_bElect = false;
    bool m_bLeftDown = false;
    bool m_bSelecting = false;
    QPoint m_pressPoint;
    QPoint m_startPoint;
    QPoint m_curPoint;
    int m_nHalfWidth = 0;
    int m_nHalfHeight = 0;
    QBasicTimer m_dragTimer;
    CRegionBand* m_pBand = nullptr;
};
