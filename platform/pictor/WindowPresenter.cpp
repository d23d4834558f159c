/*
 * Carries a port's pictures to a widget's paint. present stores the newest ShownPicture under the
 * mutex and asks RepaintQueue once until repaintWindow runs, which marks the widget opaque while a
 * picture is shown and schedules an update. The event filter keeps the target size current. On a
 * paint it copies the picture under the lock, records its index as drawn, and paints outside the
 * lock, converting planes straight into the backing store or drawing an image. The widget's own
 * opaque-paint setting is given back when the presenter goes.
 */
#include "WindowPresenter.h"

#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include "RepaintQueue.h"

WindowPresenter::WindowPresenter(QWidget* window)
    : m_pWindow(window), m_bWindowOpaque(window->testAttribute(Qt::WA_OpaquePaintEvent))
{
    window->installEventFilter(this);
    // The target size is known before the first resize or show event.
    updateTargetSize();
}

WindowPresenter::~WindowPresenter()
{
    // Forgotten first so a repaint already waiting does not reach this presenter.
    RepaintQueue::forget(this);
    // The QPointer is null when the widget went first.
    if (m_pWindow) {
        m_pWindow->removeEventFilter(this);
        m_pWindow->setAttribute(Qt::WA_OpaquePaintEvent, m_bWindowOpaque);
        m_pWindow->update();
    }
}

QSize WindowPresenter::targetSize() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_targetSize;
}

void WindowPresenter::present(const ShownPicture& shown, int64_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_shown = shown;
    m_nShownIndex = index;
    // Pending until a paint takes it. m_bRepaintAsked keeps later presents from asking again until
    // repaintWindow clears it: three presents before the GUI thread's turn give one ask, and the
    // paint shows the third.
    m_bPending = true;
    if (!m_bRepaintAsked) {
        m_bRepaintAsked = true;
        RepaintQueue::ask(this);
    }
}

bool WindowPresenter::hasPendingImage() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_bPending;
}

int64_t WindowPresenter::drawnIndex() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_nDrawnIndex;
}

void WindowPresenter::setDrawCallback(PICTOR_DrawCallback callback, void* user)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pDrawCallback = callback;
    m_pDrawUser = user;
}

void WindowPresenter::clear()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_shown = ShownPicture();
        m_bPending = false;
    }
    // Asked without the flag, as ask ignores a presenter already waiting; the repaint then drops
    // the opaque setting so the widget paints itself.
    RepaintQueue::ask(this);
}

void WindowPresenter::repaintWindow()
{
    bool showsImage;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bRepaintAsked = false;
        showsImage = !m_shown.isNull();
    }
    if (!m_pWindow)
        return;
    // A picture covers the whole widget: what lies under it need not be painted first.
    m_pWindow->setAttribute(Qt::WA_OpaquePaintEvent, showsImage || m_bWindowOpaque);
    m_pWindow->update();
}

void WindowPresenter::updateTargetSize()
{
    // A hidden widget gives an empty size, telling the port not to scale.
    const QSize size = m_pWindow && m_pWindow->isVisible() ? m_pWindow->size() : QSize();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_targetSize = size;
}

bool WindowPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pWindow)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        updateTargetSize();
        return false;
    case QEvent::Paint: {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Copied under the lock; its `owner` keeps the planes alive after unlock while the port
        // presents newer ones.
        const ShownPicture shown = m_shown;
        const PICTOR_DrawCallback callback = m_pDrawCallback;
        void* user = m_pDrawUser;
        m_bPending = false;
        // Without a picture the widget's own paint runs; pending is cleared all the same.
        if (shown.isNull())
            return false;
        m_nDrawnIndex = m_nShownIndex;
        lock.unlock();
        paint(shown, static_cast<QPaintEvent*>(event)->region(), callback, user);
        // Consumed, so the widget does not paint over the picture.
        return true;
    }
    default:
        return false;
    }
}

void WindowPresenter::paint(const ShownPicture& shown, const QRegion& region,
                            PICTOR_DrawCallback callback, void* user)
{
    QPainter painter(m_pWindow);
    const QRect whole = m_pWindow->rect();
    if (!shown.image.isNull())
        painter.drawImage(whole, shown.image);
    else if (!convertIntoBackingStore(painter, region, shown.planes))
        painter.drawImage(whole, m_converter.toImage(shown.planes));
    if (callback) {
        // The callback gets the same painter; its state changes are undone after.
        painter.save();
        callback(0, &painter, user);
        painter.restore();
    }
}

// Writes the picture's pixels straight into the image the painter paints on, where nothing but
// this widget's own paint can be there: the paint covers the whole widget, which the planes
// fit, at whole pixels without scaling, on an image of 32-bit pixels that no one else holds.
// Elsewhere (a paint of a part only, a scaled screen, another kind of device) the caller draws.
bool WindowPresenter::convertIntoBackingStore(QPainter& painter, const QRegion& region,
                                              const I420View& planes)
{
    const QRect whole = m_pWindow->rect();
    // Example: planes 640×480 in a 640×480 widget with a full-widget paint go on; a paint of one
    // corner does not.
    if (QSize(planes.width, planes.height) != whole.size() || region != QRegion(whole))
        return false;
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        !image->isDetached())
        return false;
    const QTransform transform = painter.deviceTransform();
    const QPoint offset(qRound(transform.dx()), qRound(transform.dy()));
    // Only a whole-pixel shift is taken: dx 10.0 passes, 10.5 or any scale is refused.
    if (transform.type() > QTransform::TxTranslate ||
        QPointF(offset) != QPointF(transform.dx(), transform.dy()))
        return false;
    const QRect target = whole.translated(offset);
    // The widget's rectangle, shifted, must lie inside the image so no row is written outside it.
    if (!image->rect().contains(target))
        return false;
    const int stride = int(image->bytesPerLine());
    // Four bytes a pixel, as all three accepted formats are 32-bit.
    uchar* origin = image->bits() + target.top() * stride + target.left() * 4;
    return m_converter.convert(planes, origin, stride);
}
