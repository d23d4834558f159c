#include "WindowPresenter.h"

#include <QEvent>
#include <QPainter>

WindowPresenter::WindowPresenter(QWidget* window)
    : m_pWindow(window), m_bWindowOpaque(window->testAttribute(Qt::WA_OpaquePaintEvent))
{
    window->installEventFilter(this);
    updateTargetSize();
}

WindowPresenter::~WindowPresenter()
{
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

void WindowPresenter::present(const QImage& image, int64_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_image = image;
    m_nImageIndex = index;
    m_bPending = true;
    if (!m_bRepaintAsked) {
        m_bRepaintAsked = true;
        QMetaObject::invokeMethod(this, "repaintWindow", Qt::QueuedConnection);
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
        m_image = QImage();
        m_bPending = false;
    }
    QMetaObject::invokeMethod(this, "repaintWindow", Qt::QueuedConnection);
}

void WindowPresenter::repaintWindow()
{
    bool showsImage;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bRepaintAsked = false;
        showsImage = !m_image.isNull();
    }
    if (!m_pWindow)
        return;
    // A picture covers the whole widget: what lies under it need not be painted first.
    m_pWindow->setAttribute(Qt::WA_OpaquePaintEvent, showsImage || m_bWindowOpaque);
    m_pWindow->update();
}

void WindowPresenter::updateTargetSize()
{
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
        const QImage image = m_image;
        const PICTOR_DrawCallback callback = m_pDrawCallback;
        void* user = m_pDrawUser;
        m_bPending = false;
        if (image.isNull())
            return false;
        m_nDrawnIndex = m_nImageIndex;
        lock.unlock();
        paint(image, callback, user);
        return true;
    }
    default:
        return false;
    }
}

void WindowPresenter::paint(const QImage& image, PICTOR_DrawCallback callback, void* user)
{
    QPainter painter(m_pWindow);
    painter.drawImage(m_pWindow->rect(), image);
    if (callback) {
        painter.save();
        callback(0, &painter, user);
        painter.restore();
    }
}
