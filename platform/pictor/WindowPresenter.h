#pragma once

#include <mutex>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "Pictor.h"
#include "RgbConverter.h"
#include "ShownPicture.h"

// Shows a port's pictures in a widget of this process. It lives on the GUI thread and watches
// the widget's events: a paint draws the newest picture over the whole widget and then runs the
// draw callback with the same painter; without a picture the widget paints itself. Planes of
// the widget's size are turned into RGB straight into the window's backing store where the
// paint covers the whole widget, so a picture is written there once. The port's
// thread hands images over with present(), which asks for one repaint however many images
// arrive before it happens; presenters asking at the same moment share one turn of the GUI
// thread.
class WindowPresenter : public QObject
{
    Q_OBJECT

public:
    // GUI thread only.
    explicit WindowPresenter(QWidget* window);
    ~WindowPresenter() override;

    // The widget shown in; null once it is gone.
    QWidget* window() const { return m_pWindow; }

    // Any thread. The size pictures should be scaled to; empty while the widget is hidden.
    QSize targetSize() const;
    // `index`: the picture's number in its source, reported once it is drawn.
    void present(const ShownPicture& shown, int64_t index);
    bool hasPendingImage() const;
    // The number of the picture last drawn, -1 before the first.
    int64_t drawnIndex() const;
    void setDrawCallback(PICTOR_DrawCallback callback, void* user);
    // Forgets the image, so that the widget paints itself again.
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RepaintQueue;
    void repaintWindow();
    void paint(const ShownPicture& shown, const QRegion& region, PICTOR_DrawCallback callback,
               void* user);
    bool convertIntoBackingStore(QPainter& painter, const QRegion& region, const I420View& planes);
    void updateTargetSize();

    QPointer<QWidget> m_pWindow;
    const bool m_bWindowOpaque; // the widget's own opaque-paint setting, given back at the end
    mutable std::mutex m_mutex;
    ShownPicture m_shown;
    int64_t m_nShownIndex = -1;
    int64_t m_nDrawnIndex = -1;
    QSize m_targetSize;
    bool m_bRepaintAsked = false;
    bool m_bPending = false;
    PICTOR_DrawCallback m_pDrawCallback = nullptr;
    void* m_pDrawUser = nullptr;
    RgbConverter m_converter; // GUI thread
};
