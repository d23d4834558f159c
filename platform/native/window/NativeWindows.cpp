#include "NativeWindows.h"

#include "X11Windows.h"

namespace {
NativeWindows* s_pReplacement = nullptr;
}

NativeWindows& NativeWindows::instance()
{
    if (s_pReplacement)
        return *s_pReplacement;
    // Never destroyed: the owners it keeps are Qt windows, which must not outlive the
    // application object.
    static X11Windows* x11 = new X11Windows;
    return *x11;
}

void NativeWindows::setInstance(NativeWindows* windows)
{
    s_pReplacement = windows;
}

WindowHandle NativeWindows::topLevel(WindowHandle window) const
{
    if (!isWindow(window))
        return 0;
    for (WindowHandle up = parent(window); up != 0; up = parent(window))
        window = up;
    return window;
}
