#pragma once

#include <QTemporaryDir>

#include "tests/support/ChildProcess.h"

// A private PulseAudio server whose default source hears a 440 Hz tone: a null sink, a sine
// played into it, and the sink's monitor as the source. The machine needs no sound card.
class PulseAudioServer
{
public:
    static constexpr int kToneHz = 440;

    // Starts the server and points this process's audio clients at it (PULSE_SERVER); call it
    // before the first audio device is looked up.
    bool start();
    QString serverAddress() const;

private:
    QTemporaryDir m_runtime;
    ChildProcess m_daemon;
};
