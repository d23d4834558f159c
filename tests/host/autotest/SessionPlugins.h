#pragma once

#include <QtGlobal>

// The plug-in processes a running Sentamo has started, one per open browser session. A closed
// session's plug-in ends only after Sentamo has handled the rest of the session's end, so a
// test can wait for this count to know that a close has been handled.
int sessionPluginCount(qint64 sentamoPid);
