/*
 * Lets the user drag a red rectangle over a cell's native render window and reports it. A left
 * press in preview starts a drag and a 10 ms timer, and mouse moves clamp the current corner to
 * the frame. Each tick re-sends both corners through sig_RectanglePoint. The release hides the
 * band, and if the drag spans at least 10 pixels each way, it emits sig_selectRegion and then a
 * pair of zero corners. Any press marks the cell active.
 */
#include "CVideoFrame.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

#include "plugin/base/LightWeightLog.h"

namespace {

// Period of the drag timer: while the left button is down, the corners are re-sent about a hundred
// times a second.
constexpr int kDragTickMs = 10;
constexpr int kMinSelection = 10; // pixels in each direction

} // namespace

// The rubber band of a region drag, drawn over the picture the decode port paints.
class CRegionBand : public QWidget
{
public:
    explicit CRegionBand(QWidget* parent) : QWidget(parent)
    {
        // Mouse events pass through to the frame beneath, so the band never takes the press, moves
        // or release of its own drag.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No background is filled, so only the red outline covers the picture.
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

    void setCorners(const QPoint& a, const QPoint& b)
    {
        // normalized() lets the drag run in any direction: corners (200,150) and (50,40) give a
        // rectangle at (50,40), 151 by 111.
        m_rect = QRect(a, b).normalized();
        // The band covers its whole parent, so the corners need no translation; raise keeps it
        // above siblings.
        setGeometry(parentWidget()->rect());
        raise();
        show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Qt::red, 1));
        painter.drawRect(m_rect);
    }

private:
    QRect m_rect;
};

CVideoFrame::CVideoFrame(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CPlayWnd"));
    setStyleSheet(QStringLiteral("#CPlayWnd{background-color:rgb(0,0,0);}"));
    setMouseTracking(true);
    setAttribute(Qt::WA_NativeWindow);
    // With WA_NativeWindow, winId() gives the frame a native window of its own, whose handle is
    // sent with each rectangle signal.
    m_hWnd = winId();
    m_pBand = new CRegionBand(this);
}

void CVideoFrame::SetBackImage(const QString& strPath)
{
    m_strBackImage = strPath;
    update();
}

void CVideoFrame::SetSelecting(bool bSelecting)
{
    m_bSelecting = bSelecting;
    if (!bSelecting)
        m_region = VideoRegion();
}

void CVideoFrame::ShowBand(const QPoint& start, const QPoint& cur)
{
    // QPoint::isNull holds only for (0,0), so only the zero pair sent after a selection hides the
    // band.
    if (start.isNull() && cur.isNull())
        m_pBand->hide();
    else
        m_pBand->setCorners(start, cur);
}

void CVideoFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_bLeftDown = true;
        m_pressPoint = event->pos();
        // Only a playing picture starts a selection; the (0,0) corner means no movement yet to the
        // timer and the release.
        if (m_bPreview) {
            m_bSelecting = true;
            m_startPoint = m_pressPoint;
            m_curPoint = QPoint(0, 0);
            m_dragTimer.start(kDragTickMs, Qt::CoarseTimer, this);
        }
    } else if (event->button() == Qt::RightButton) {
        if (m_bPreview) {
            m_bLeftDown = false;
            m_bSelecting = false;
            // Leaving digital zoom drops the drag and forgets the region; one right-click can also
            // end electronic pan/tilt/zoom below.
            emit quitDigitalZoom(m_nWndIndex);
            m_region = VideoRegion();
        }
        if (m_bElect) {
            m_bElect = false;
            emit quitPTZElect(m_nWndIndex);
        }
    }
    emit activeWnd(m_nWndIndex);
}

void CVideoFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bLeftDown || !m_bSelecting || !m_bPreview)
        return;
    // Clamped to twice the halved size, which stops one pixel short on odd sizes: width 641 allows
    // x up to 640.
    m_curPoint = QPoint(qBound(0, event->pos().x(), 2 * m_nHalfWidth),
                        qBound(0, event->pos().y(), 2 * m_nHalfHeight));
}

void CVideoFrame::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_dragTimer.timerId())
        return QFrame::timerEvent(event);
    // Nothing is sent until the current corner is above zero on both axes, so a press with no move
    // sends nothing.
    if (m_bLeftDown && m_curPoint.x() > 0 && m_curPoint.y() > 0 && m_bPreview)
        emit sig_RectanglePoint(nativeHandle(), m_startPoint, m_curPoint);
}

void CVideoFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bLeftDown = false;
    m_dragTimer.stop();
    // The band lives as long as the drag, whatever becomes of the selection.
    m_pBand->hide();
    if (!m_bSelecting || !m_bPreview)
        return;
    // Small or unmoved drags end without a signal: from (100,100) to (105,200) is 5 wide, and
    // m_bSelecting stays set.
    if (m_curPoint == QPoint(0, 0) || qAbs(m_curPoint.x() - m_startPoint.x()) < kMinSelection ||
        qAbs(m_curPoint.y() - m_startPoint.y()) < kMinSelection)
        return;
    printPluginLog(QStringLiteral("draw region start.x=%1 end.x=%2 start.y=%3 end.y=%4")
                       .arg(m_startPoint.x())
                       .arg(m_curPoint.x())
                       .arg(m_startPoint.y())
                       .arg(m_curPoint.y()),
                   "CVideoFrame::mouseReleaseEvent");
    emit sig_selectRegion(nativeHandle(), m_startPoint, m_curPoint);
    m_startPoint = QPoint(0, 0);
    m_curPoint = QPoint(0, 0);
    // The zero pair tells the receiver that the drag is over.
    emit sig_RectanglePoint(nativeHandle(), QPoint(0, 0), QPoint(0, 0));
    m_bSelecting = false;
}

void CVideoFrame::mouseDoubleClickEvent(QMouseEvent*)
{
    emit activeWnd(m_nWndIndex);
    emit doubleClicked(m_nWndIndex);
}

void CVideoFrame::resizeEvent(QResizeEvent* event)
{
    // The halves feed the clamp in mouseMoveEvent.
    m_nHalfWidth = width() / 2;
    m_nHalfHeight = height() / 2;
    if (m_pBand->isVisible())
        m_pBand->setGeometry(rect());
    QFrame::resizeEvent(event);
}

void CVideoFrame::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // Without a path, or with a missing or unreadable file, only the black style-sheet background
    // shows.
    if (m_strBackImage.isEmpty() || !QFileInfo::exists(m_strBackImage))
        return;
    // The file is read on each paint and stretched over the whole frame without keeping its ratio.
    const QImage picture(m_strBackImage);
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(rect(), picture);
}
