/*
 * Opens its own connection to the named X display, maps a 200 by 100 window titled as given and
 * gives it the input focus. The destructor closes that connection.
 */
#include "TestXWindow.h"

#include <X11/Xlib.h>

TestXWindow::TestXWindow(const QString& display, const QString& title)
{
    Display* x = XOpenDisplay(display.toLatin1().constData());
    // When the display cannot be opened, m_display stays null and id() returns 0.
    if (!x)
        return;
    m_display = x;
    m_window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(x, m_window, title.toUtf8().constData());
    XMapWindow(x, m_window);
    XSync(x, False);
    XSetInputFocus(x, m_window, RevertToParent, CurrentTime);
    // XSync waits until the server has handled the focus request, so the window holds focus once
    // the constructor returns.
    XSync(x, False);
}

TestXWindow::~TestXWindow()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}
