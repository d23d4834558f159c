#pragma once

#include <QtGlobal>

#include "PulseAudioServer.h"
#include "tests/support/x11/XvfbServer.h"

// Starts an X display (640 x 480) and a PulseAudio server of the test's own and points this
// process at them; false, saying which, when one cannot start. Call it in main before the
// application is made.
inline bool startScreenAndSound(XvfbServer& screen, PulseAudioServer& sound)
{
    if (!screen.start(640, 480)) {
        qCritical("cannot start Xvfb");
        return false;
    }
    qputenv("DISPLAY", screen.display().toLocal8Bit());
    if (!sound.start()) {
        qCritical("cannot start a PulseAudio server (Debian's pulseaudio package)");
        return false;
    }
    return true;
}
