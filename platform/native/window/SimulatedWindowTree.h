#pragma once

#include <QHash>
#include <QRect>

#include "NativeWindows.h"

// A desktop held in memory for tests: windows with a class, a caption, a position relative to
// their parent (the screen for top-level windows), shown or hidden, minimised or not. Windows
// of ours (the plug-in's own window) are not part of the tree; their owner is only recorded.
class SimulatedWindowTree : public NativeWindows
{
public:
    // A new window on top of its siblings; parent 0 makes a top-level window.
    WindowHandle addWindow(WindowHandle parent, const QString& className, const QString& caption,
                           const QRect& geometry);
    void setCaption(WindowHandle window, const QString& caption);
    void setShown(WindowHandle window, bool shown);
    void setMinimised(WindowHandle window, bool minimised);
    void moveTo(WindowHandle window, const QPoint& position);
    // Destroys the window and everything inside it.
    void destroyWindow(WindowHandle window);
    void setForeground(WindowHandle window);
    // The owner most recently kept above by keepAbove, for each window of ours.
    WindowHandle keptAbove(WindowHandle own) const { return m_keptAbove.value(own); }

    bool isWindow(WindowHandle window) const override;
    QString className(WindowHandle window) const override;
    QString caption(WindowHandle window) const override;
    QVector<WindowHandle> children(WindowHandle window) const override;
    WindowHandle parent(WindowHandle window) const override;
    bool isVisible(WindowHandle window) const override;
    WindowHandle foregroundWindow() const override;
    std::optional<QPoint> clientOrigin(WindowHandle window) const override;
    void setOwner(WindowHandle own, WindowHandle owner) override;
    WindowHandle owner(WindowHandle own) const override;
    void keepAbove(WindowHandle own, WindowHandle owner) override;

private:
    struct Node {
        WindowHandle parent = 0;
        QString className;
        QString caption;
        QRect geometry;
        bool shown = true;
        bool minimised = false;
        QVector<WindowHandle> children; // top first
    };

    // Far above the small ids of offscreen Qt windows, so the two never meet.
    WindowHandle m_nextHandle = 0x4000000;
    QHash<WindowHandle, Node> m_nodes;
    WindowHandle m_foreground = 0;
    QHash<WindowHandle, WindowHandle> m_owners;
    QHash<WindowHandle, WindowHandle> m_keptAbove;
};
