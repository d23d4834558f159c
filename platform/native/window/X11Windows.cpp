/*
 * Answers the NativeWindows queries over a private Xlib connection, using window attributes,
 * XQueryTree and the properties a window manager sets (WM_STATE, _NET_WM_STATE,
 * _NET_ACTIVE_WINDOW). Window-manager frames are looked through: parent stops at a window carrying
 * WM_STATE, and keepAbove restacks the children of the root that hold the two windows. Ownership
 * goes through Qt: setOwner gives our QWindow a wrapper of the foreign owner as its transient
 * parent, and m_owners keeps that wrapper until our window is destroyed.
 */
#include "X11Windows.h"

#include <QGuiApplication>

// Xlib's macros (Bool, None, Status...) break Qt headers included after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Windows of other programs vanish at any time; a request on one must fail quietly rather
// than end the process (Xlib's default handler exits).
int ignoreXError(Display*, XErrorEvent*)
{
    // Returning 0 lets the failed request simply report failure; XSetErrorHandler installs this
    // for every Xlib connection in the process.
    return 0;
}

QWindow* qtWindowOf(WindowHandle window)
{
    const auto windows = QGuiApplication::allWindows();
    for (QWindow* candidate : windows) {
        // Checking handle() first avoids calling winId(), which would create a native window for a
        // QWindow that has none yet.
        if (candidate->handle() && candidate->winId() == window)
            return candidate;
    }
    return nullptr;
}

constexpr long kIconicState = 3; // ICCCM WM_STATE

} // namespace

X11Windows::X11Windows()
{
    // A null name opens the display named by $DISPLAY; on failure m_pDisplay stays null and every
    // query answers "no window".
    m_pDisplay = XOpenDisplay(nullptr);
    if (m_pDisplay)
        XSetErrorHandler(ignoreXError);
}

X11Windows::~X11Windows()
{
    if (m_pDisplay)
        XCloseDisplay(m_pDisplay);
}

unsigned long X11Windows::atom(const char* name) const
{
    return XInternAtom(m_pDisplay, name, False);
}

unsigned long X11Windows::rootWindow() const
{
    return DefaultRootWindow(m_pDisplay);
}

bool X11Windows::isWindow(WindowHandle window) const
{
    XWindowAttributes attributes;
    // With the quiet error handler, a window that has vanished makes XGetWindowAttributes return 0
    // instead of ending the process.
    return m_pDisplay && window != 0 && XGetWindowAttributes(m_pDisplay, window, &attributes);
}

QString X11Windows::className(WindowHandle window) const
{
    if (!isWindow(window))
        return QString();
    XClassHint hint{};
    if (!XGetClassHint(m_pDisplay, window, &hint))
        return QString();
    const QString name = QString::fromLocal8Bit(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

QString X11Windows::caption(WindowHandle window) const
{
    if (!isWindow(window))
        return QString();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // _NET_WM_NAME is read first as UTF-8, up to 4096 32-bit units; data that is not 8-bit, or an
    // empty text, falls through to WM_NAME.
    if (XGetWindowProperty(m_pDisplay, window, atom("_NET_WM_NAME"), 0, 4096, False,
                           atom("UTF8_STRING"), &type, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        const QString text =
            format == 8 ? QString::fromUtf8(reinterpret_cast<char*>(data), static_cast<int>(count))
                        : QString();
        XFree(data);
        if (!text.isEmpty())
            return text;
    }
    XTextProperty property{};
    if (!XGetWMName(m_pDisplay, window, &property) || !property.value)
        return QString();
    char** list = nullptr;
    int items = 0;
    QString text;
    // A result above Success counts the characters that could not be converted, so a partly
    // converted name is still used.
    if (Xutf8TextPropertyToTextList(m_pDisplay, &property, &list, &items) >= Success && items > 0)
        text = QString::fromUtf8(list[0]);
    if (list)
        XFreeStringList(list);
    XFree(property.value);
    return text;
}

QVector<WindowHandle> X11Windows::children(WindowHandle window) const
{
    QVector<WindowHandle> result;
    Window root = 0, parentWindow = 0, *list = nullptr;
    unsigned int count = 0;
    if (!isWindow(window) || !XQueryTree(m_pDisplay, window, &root, &parentWindow, &list, &count))
        return result;
    // X lists children bottom first.
    for (unsigned int i = count; i > 0; --i)
        result.append(list[i - 1]);
    if (list)
        XFree(list);
    return result;
}

WindowHandle X11Windows::parent(WindowHandle window) const
{
    Window root = 0, parentWindow = 0, *list = nullptr;
    unsigned int count = 0;
    if (!isWindow(window) || !XQueryTree(m_pDisplay, window, &root, &parentWindow, &list, &count))
        return 0;
    if (list)
        XFree(list);
    // A managed top-level window carries WM_STATE; its parent is then the manager's frame.
    if (parentWindow == root || !longProperty(window, "WM_STATE").isEmpty())
        return 0;
    return parentWindow;
}

QVector<unsigned long> X11Windows::longProperty(WindowHandle window, const char* name) const
{
    QVector<unsigned long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_pDisplay, window, atom(name), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) != Success ||
        !data)
        return values;
    // Properties of 8- or 16-bit items give an empty result.
    if (format == 32) {
        // Xlib hands 32-bit items over as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.reserve(static_cast<int>(count));
        for (unsigned long i = 0; i < count; ++i)
            values.append(items[i]);
    }
    XFree(data);
    return values;
}

bool X11Windows::isMinimised(WindowHandle topLevelWindow) const
{
    const QVector<unsigned long> state = longProperty(topLevelWindow, "WM_STATE");
    // The first WM_STATE item is the ICCCM state; some window managers only add
    // _NET_WM_STATE_HIDDEN, so both are checked.
    if (!state.isEmpty() && static_cast<long>(state.first()) == kIconicState)
        return true;
    return longProperty(topLevelWindow, "_NET_WM_STATE").contains(atom("_NET_WM_STATE_HIDDEN"));
}

bool X11Windows::isVisible(WindowHandle window) const
{
    XWindowAttributes attributes;
    if (!m_pDisplay || window == 0 || !XGetWindowAttributes(m_pDisplay, window, &attributes))
        return false;
    // IsViewable already requires every ancestor to be mapped; minimising is then read from the
    // top-level window.
    return attributes.map_state == IsViewable && !isMinimised(topLevel(window));
}

WindowHandle X11Windows::foregroundWindow() const
{
    if (!m_pDisplay)
        return 0;
    const QVector<unsigned long> active = longProperty(rootWindow(), "_NET_ACTIVE_WINDOW");
    if (!active.isEmpty() && active.first() != 0)
        return topLevel(active.first());
    // No window manager: the window holding the keyboard focus.
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(m_pDisplay, &focus, &revertTo);
    // None, PointerRoot and the root itself do not name a program's window.
    if (focus == None || focus == PointerRoot || focus == rootWindow())
        return 0;
    return topLevel(focus);
}

std::optional<QPoint> X11Windows::clientOrigin(WindowHandle window) const
{
    int x = 0, y = 0;
    Window child = 0;
    // Translating the window's (0, 0) into root coordinates gives the screen position of its
    // inside, below any frame the window manager draws.
    if (!isWindow(window) ||
        !XTranslateCoordinates(m_pDisplay, window, rootWindow(), 0, 0, &x, &y, &child))
        return std::nullopt;
    return QPoint(x, y);
}

void X11Windows::setOwner(WindowHandle own, WindowHandle owner)
{
    QWindow* ownWindow = qtWindowOf(own);
    if (!ownWindow)
        return;
    // The destroyed connection is made only once per window of ours, when it gets its first owner.
    const bool firstOwner = !m_owners.contains(own);
    QPointer<QWindow>& kept = m_owners[own];
    // The wrapper is replaced only when the owner changes. The new transient parent is set before
    // the old wrapper is deleted, so Qt never holds a freed window. Owner 0 drops the wrapper and
    // clears the transient parent.
    if (!kept || kept->winId() != owner) {
        QWindow* previous = kept.data();
        kept = owner ? QWindow::fromWinId(owner) : nullptr;
        ownWindow->setTransientParent(kept.data());
        delete previous;
    }
    // Qt writes WM_TRANSIENT_FOR from its transient parent each time it maps the window; the
    // property written here covers a window that is already shown.
    if (m_pDisplay) {
        if (owner)
            XSetTransientForHint(m_pDisplay, own, owner);
        else
            XDeleteProperty(m_pDisplay, own, XA_WM_TRANSIENT_FOR);
        XFlush(m_pDisplay);
    }
    if (firstOwner) {
        QObject::connect(ownWindow, &QObject::destroyed,
                         [this, own]() { delete m_owners.take(own).data(); });
    }
}

WindowHandle X11Windows::owner(WindowHandle own) const
{
    // Reads the owner back from Qt's transient parent, not from the X property.
    const QWindow* ownWindow = qtWindowOf(own);
    const QWindow* ownerWindow = ownWindow ? ownWindow->transientParent() : nullptr;
    return ownerWindow ? ownerWindow->winId() : 0;
}

WindowHandle X11Windows::rootChild(WindowHandle window) const
{
    for (;;) {
        Window root = 0, parentWindow = 0, *list = nullptr;
        unsigned int count = 0;
        // A failed query, such as on a window that has gone, ends the climb with 0.
        if (!XQueryTree(m_pDisplay, window, &root, &parentWindow, &list, &count))
            return 0;
        if (list)
            XFree(list);
        if (parentWindow == root)
            return window;
        window = parentWindow;
    }
}

void X11Windows::keepAbove(WindowHandle own, WindowHandle owner)
{
    if (!isWindow(own) || !isWindow(owner))
        return;
    const WindowHandle ownFrame = rootChild(own);
    const WindowHandle ownerFrame = rootChild(owner);
    // Both windows in one frame, or a frame that has vanished, leaves nothing to restack.
    if (ownFrame == 0 || ownerFrame == 0 || ownFrame == ownerFrame)
        return;
    const QVector<WindowHandle> stack = children(rootWindow()); // top first
    // A lower index is higher in the stack, so a window already above its owner is left where it
    // is.
    if (stack.indexOf(ownFrame) < stack.indexOf(ownerFrame))
        return;
    XWindowChanges changes{};
    changes.sibling = ownerFrame;
    changes.stack_mode = Above;
    // Sibling plus Above puts our frame directly over the owner's frame without raising it to the
    // very top.
    XConfigureWindow(m_pDisplay, ownFrame, CWSibling | CWStackMode, &changes);
    XFlush(m_pDisplay);
}
