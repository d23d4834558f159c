#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// The top-level window that has the user's attention on the X display named by DISPLAY:
// the window manager's active window, or else the window holding the input focus.
struct ForegroundWindow {
    static constexpr int kMaxTitle = 255;

    unsigned long handle = 0; // 0 when there is none, or no display
    QString title;            // at most kMaxTitle characters

    // Asks the display `display` (DISPLAY when empty) on the calling thread, for as long as
    // the display takes to answer: one that accepts the connection and never answers holds
    // the caller for ever.
    static ForegroundWindow query(const QByteArray& display = QByteArray());

    // Asks the display named by DISPLAY on a thread of its own and waits at most `waitMs`;
    // nothing when no answer came by then. The queries of one display run one after the
    // other, and a caller takes the answer of a query that began after it asked. A query that
    // never ends keeps its thread, and no other starts for that display meanwhile: its callers
    // give up after their wait; once it ends, the next caller's query begins.
    static std::optional<ForegroundWindow> queryWithin(int waitMs);
};
