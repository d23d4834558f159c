#pragma once

#include <atomic>
#include <thread>

#include <QString>

// An X display that accepts connections and never answers them: a listening socket under a
// display number of its own in the abstract socket space of this network namespace, which
// X clients try first. Nothing is read from it, so every client waits for the server's
// greeting for ever, until the display recovers (answerThrough). Closed when the object goes.
class HangingDisplay
{
public:
    HangingDisplay() = default;
    ~HangingDisplay();
    HangingDisplay(const HangingDisplay&) = delete;
    HangingDisplay& operator=(const HangingDisplay&) = delete;

    // Listens under the first free display number from 90; false when none could be taken.
    bool start();
    // ":<n>", empty until started.
    QString display() const { return m_strDisplay; }
    // From now on the display answers: every connection, those that waited included, is
    // passed on to the X server of `display` (":<m>", in this network namespace).
    bool answerThrough(const QString& display);

private:
    void relay(int target);

    int m_fd = -1;
    QString m_strDisplay;
    std::atomic<bool> m_bStop{false};
    std::thread m_relay;
};
