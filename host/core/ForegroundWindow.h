#pragma once

#include <QString>

// The top-level window that has the user's attention on the X display named by DISPLAY:
// the window manager's active window, or else the window holding the input focus.
struct ForegroundWindow {
    static constexpr int kMaxTitle = 255;

    unsigned long handle = 0; // 0 when there is none, or no display
    QString title;            // at most kMaxTitle characters

    static ForegroundWindow query();
};
