#include "ForegroundWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace {

// Windows may vanish while they are looked at; such errors must not end the program.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

Window windowProperty(Display* display, Window window, const char* name)
{
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Window value = None;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &remaining, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        value = *reinterpret_cast<Window*>(data);
    if (data)
        XFree(data);
    return value;
}

QString windowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", True);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
    if (netName != None && utf8 != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        QString title;
        if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format,
                               &count, &remaining, &data) == Success &&
            data && format == 8)
            title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        if (data)
            XFree(data);
        if (!title.isEmpty())
            return title;
    }
    char* name = nullptr;
    QString title;
    if (XFetchName(display, window, &name) && name)
        title = QString::fromLocal8Bit(name);
    if (name)
        XFree(name);
    return title;
}

Window parentOf(Display* display, Window window)
{
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    return parent == root ? None : parent;
}

} // namespace

ForegroundWindow ForegroundWindow::query()
{
    ForegroundWindow result;
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return result;
    const auto previousHandler = XSetErrorHandler(ignoreXError);

    const Window root = DefaultRootWindow(display.get());
    Window window = windowProperty(display.get(), root, "_NET_ACTIVE_WINDOW");
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display.get(), &window, &revert);
        if (window == PointerRoot)
            window = None;
    }
    // The focus may sit in a child; the title belongs to the window that carries one.
    while (window != None && window != root) {
        const QString title = windowTitle(display.get(), window);
        if (!title.isEmpty()) {
            result.handle = window;
            result.title = title.left(kMaxTitle);
            break;
        }
        window = parentOf(display.get(), window);
    }

    XSync(display.get(), False);
    XSetErrorHandler(previousHandler);
    return result;
}
