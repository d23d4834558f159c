#pragma once

#include <QHash>
#include <QPointer>
#include <QWindow>

#include "NativeWindows.h"

typedef struct _XDisplay Display;

// The desktop of the X display the process shows its windows on ($DISPLAY), through a
// connection of its own. Without a display every window is "no window".
class X11Windows : public NativeWindows
{
public:
    X11Windows();
    ~X11Windows() override;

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
    unsigned long atom(const char* name) const;
    // The 32-bit items of a property (window ids, atoms, cardinals).
    QVector<unsigned long> longProperty(WindowHandle window, const char* name) const;
    bool isMinimised(WindowHandle topLevelWindow) const;
    // The child of the root window that holds `window` (a window manager's frame, if any).
    WindowHandle rootChild(WindowHandle window) const;
    unsigned long rootWindow() const;

    Display* m_pDisplay = nullptr;
    // The owners we handed to Qt, one per window of ours; Qt keeps only a pointer.
    QHash<WindowHandle, QPointer<QWindow>> m_owners;
};
