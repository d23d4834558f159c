/*
 * Builds one grid cell: a black play frame inside one-pixel layout margins, and inside it the
 * render window, placed by hand whenever the play frame is resized. The cell re-emits the render
 * window's signals as its own. While active, it draws the one-pixel ring in its border colour. It
 * can show a zoom slider near its bottom edge, whose events it intercepts to send the chosen
 * factor. SetVideoSize only stores the size, so LayoutPicture must run afterwards for a new size
 * to show.
 */
#include "CVideoWnd.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "CScaleSlider.h"

CVideoWnd::CVideoWnd(int nWndIndex, QWidget* parent)
    : QFrame(parent), m_nWndIndex(nWndIndex), m_pPlayFrame(new QFrame(this)),
      m_pVideoFrame(new CVideoFrame(m_pPlayFrame)), m_hWnd(m_pVideoFrame->GetWndId())
{
    auto* layout = new QHBoxLayout(this);
    // The one-pixel margins leave exactly the ring that paintEvent draws and borderRing repaints.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    m_pPlayFrame->setObjectName(QStringLiteral("PlayFrame"));
    layout->addWidget(m_pPlayFrame);
    setStyleSheet(QStringLiteral("#PlayFrame{background-color:rgb(0, 0, 0);}"));
    // The render window is placed by hand: it letterboxes the picture in original ratio.
    m_pPlayFrame->installEventFilter(this);
    m_pVideoFrame->SetWndIndex(nWndIndex);

    connect(m_pVideoFrame, &CVideoFrame::doubleClicked, this, &CVideoWnd::doubleClicked);
    connect(m_pVideoFrame, &CVideoFrame::activeWnd, this, &CVideoWnd::activeWnd);
    connect(m_pVideoFrame, &CVideoFrame::sig_RectanglePoint, this, &CVideoWnd::sig_RectanglePoint);
    connect(m_pVideoFrame, &CVideoFrame::sig_selectRegion, this, &CVideoWnd::sig_selectRegion);
    connect(m_pVideoFrame, &CVideoFrame::quitDigitalZoom, this, &CVideoWnd::quitDigitalZoom);
    connect(m_pVideoFrame, &CVideoFrame::quitPTZElect, this, &CVideoWnd::quitPTZElect);
}

QRegion CVideoWnd::borderRing() const
{
    // The outer one-pixel frame of the cell; repainting only this leaves the render window inside
    // untouched.
    return QRegion(rect()) - QRegion(rect().adjusted(1, 1, -1, -1));
}

void CVideoWnd::SetActive(bool bActive)
{
    if (m_bActive == bActive)
        return;
    m_bActive = bActive;
    update(borderRing());
}

void CVideoWnd::SetBorderColor(const QColor& color)
{
    m_borderColor = color;
    update(borderRing());
}

void CVideoWnd::SetAspectMode(int nMode)
{
    m_nAspectMode = nMode;
    // A size of -1 makes LayoutPicture fill the play frame until a new size is stored.
    if (nMode != ASPECT_ORIGINAL)
        SetVideoSize(-1, -1);
    LayoutPicture();
}

void CVideoWnd::SetVideoSize(int nWidth, int nHeight)
{
    m_nVideoWidth = nWidth;
    m_nVideoHeight = nHeight;
}

void CVideoWnd::LayoutPicture()
{
    const int W = m_pPlayFrame->width();
    const int H = m_pPlayFrame->height();
    const int w = m_nVideoWidth;
    const int h = m_nVideoHeight;
    // Fill mode or an unknown size stretches the render window over the whole play frame.
    if (m_nAspectMode != ASPECT_ORIGINAL || w <= 0 || h <= 0) {
        m_pVideoFrame->setGeometry(0, 0, W, H);
        return;
    }
    // The width that fills the height; the narrower of the two fits.
    const int F = static_cast<int>(static_cast<double>(H) / h * w);
    // For an 800x600 play frame and a 1920x1080 picture, F is 1066, wider than 800, so the height
    // is 450 and the window sits at (0,75,800,450); a 640x480 picture gives F 800 and fills.
    if (W < F) {
        const int height = static_cast<int>(static_cast<double>(W) / w * h);
        m_pVideoFrame->setGeometry(0, (H - height) / 2, W, height);
    } else if (F < W) {
        m_pVideoFrame->setGeometry((W - F) / 2, 0, F, H);
    } else {
        m_pVideoFrame->setGeometry(0, 0, F, H);
    }
}

void CVideoWnd::ShowScaleSlider(bool bShow, float fMaxTimes)
{
    if (!bShow) {
        if (m_pSlider)
            m_pSlider->hide();
        return;
    }
    // Made once; later calls only place, show and raise it.
    if (!m_pSlider) {
        // The largest factor is fixed here; one that gives no step makes no slider.
        if (CScaleSlider::stepsFor(fMaxTimes) <= 0)
            return;
        m_pSlider = new CScaleSlider(this, m_nWndIndex, fMaxTimes);
        // Its events reach filterSliderEvent through eventFilter.
        m_pSlider->installEventFilter(this);
    }
    placeSlider();
    m_pSlider->show();
    m_pSlider->raise();
}

void CVideoWnd::SetSliderTimes(float fTimes)
{
    if (m_pSlider)
        m_pSlider->setValue(qRound(fTimes * 10));
}

void CVideoWnd::placeSlider()
{
    if (!m_pSlider)
        return;
    const int steps = m_pSlider->GetMaxSteps();
    // Two thirds of the cell, rounded up to whole steps so every tick lands on a pixel.
    const int twoThirds = width() * 2 / 3;
    // Example: a 640-pixel cell with 30 steps has two thirds of 426, rounded up to 450 and centred
    // at x 95; the slider is 15 high, and its top sits steps + 9 pixels above the last row.
    const int sliderWidth = (twoThirds + steps - 1) / steps * steps;
    m_pSlider->setGeometry((width() - sliderWidth) / 2, (height() - 1) - steps - 9, sliderWidth,
                           steps / 2);
}

void CVideoWnd::resizeEvent(QResizeEvent* event)
{
    // The render window follows the play frame's own resize in eventFilter; here only the slider
    // moves.
    QFrame::resizeEvent(event);
    placeSlider();
}

void CVideoWnd::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!m_bActive)
        return;
    QPainter painter(this);
    painter.setPen(QPen(m_borderColor, 1));
    // Shrinking by one keeps the one-pixel outline on the cell's last column and row instead of
    // outside it.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool CVideoWnd::eventFilter(QObject* watched, QEvent* event)
{
    // The layout resizes the play frame, so every cell resize reaches LayoutPicture here; slider
    // events return the filter's own answer, where true means the slider already had the event.
    if (watched == m_pPlayFrame && event->type() == QEvent::Resize)
        LayoutPicture();
    else if (m_pSlider && watched == m_pSlider)
        return filterSliderEvent(event);
    return QFrame::eventFilter(watched, event);
}

bool CVideoWnd::filterSliderEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A left press jumps the handle to the clicked spot, mapping x over the width to the value
        // range; false lets the slider still take the press and start a drag.
        if (mouse->button() == Qt::LeftButton) {
            m_pSlider->setValue(QStyle::sliderValueFromPosition(
                m_pSlider->minimum(), m_pSlider->maximum(), mouse->pos().x(), m_pSlider->width()));
        }
        return false;
    }
    case QEvent::KeyRelease: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only arrow keys, on release, send a factor; other keys reach the slider untouched.
        if (key != Qt::Key_Left && key != Qt::Key_Up && key != Qt::Key_Right && key != Qt::Key_Down)
            return false;
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        break;
    default:
        return false;
    }
    // The slider takes the event first, so the factor sent is the one it now shows.
    static_cast<QObject*>(m_pSlider)->event(event);
    // A value of 25 is sent as factor 2.5.
    emit sig_SetScaleTwoLensTimes(m_pSlider->value() / 10.0f, m_nWndIndex);
    // Consumed, so the slider does not get the event a second time.
    return true;
}
