#pragma once

#include <QRect>
#include <QStringList>

#include "tests/support/ChildProcess.h"

// Drives the stand-in browser window program (standin_browser) on the test's display.
class StandinBrowser
{
public:
    // Starts the window with `title` at `frame` (screen) holding its page area at `page`
    // (relative to the window); waits until both are shown.
    bool start(const QString& title, const QRect& frame, const QRect& page);
    quintptr window() const { return m_window; }
    quintptr page() const { return m_page; }

    // Each waits until the program has carried the command out.
    bool move(int x, int y);
    bool setTitle(const QString& title);
    bool minimise();
    bool restore();
    bool raise();
    bool command(const QString& line);

private:
    ChildProcess m_process;
    quintptr m_window = 0;
    quintptr m_page = 0;
};
