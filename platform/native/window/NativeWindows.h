#pragma once

#include <optional>

#include <QPoint>
#include <QString>
#include <QVector>
#include <QtGlobal>

// A window of the desktop, ours or another program's: an X11 window id; 0 names none.
using WindowHandle = quintptr;

// The window operations the plug-in needs to lay its own window over a browser's page and keep
// it there. Every call runs on the GUI thread. A handle that names no window (never did, or was
// destroyed) is answered as "no window": false, empty text, 0 or nothing, never an error.
class NativeWindows
{
public:
    virtual ~NativeWindows() = default;

    // The X11 desktop of the process's display, or what setInstance put in its place.
    static NativeWindows& instance();
    // Replaces the desktop (tests use a SimulatedWindowTree); nullptr returns to X11.
    static void setInstance(NativeWindows* windows);

    virtual bool isWindow(WindowHandle window) const = 0;
    // The window's class (the class part of WM_CLASS on X11).
    virtual QString className(WindowHandle window) const = 0;
    virtual QString caption(WindowHandle window) const = 0;
    // Direct children, the top of the stacking order first.
    virtual QVector<WindowHandle> children(WindowHandle window) const = 0;
    // 0 for a top-level window (window-manager frames are not counted as parents).
    virtual WindowHandle parent(WindowHandle window) const = 0;
    // The window and all its ancestors are shown and its top-level window is not minimised.
    virtual bool isVisible(WindowHandle window) const = 0;
    // The top-level window the user works in (the active window, else the one with the
    // keyboard focus).
    virtual WindowHandle foregroundWindow() const = 0;
    // Screen position of the window's top-left corner (its client area on X11).
    virtual std::optional<QPoint> clientOrigin(WindowHandle window) const = 0;

    // Makes `owner` the owner of our top-level window `own`: the window manager keeps `own`
    // above it and minimises them together. 0 removes the owner.
    virtual void setOwner(WindowHandle own, WindowHandle owner) = 0;
    virtual WindowHandle owner(WindowHandle own) const = 0;
    // Restacks `own` right above the top-level window of `owner` when it has fallen below it.
    virtual void keepAbove(WindowHandle own, WindowHandle owner) = 0;

    // The top-level window that holds `window` (itself when it is one); 0 when it is no window.
    WindowHandle topLevel(WindowHandle window) const;
};
