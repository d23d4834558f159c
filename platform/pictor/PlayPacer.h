#pragma once

#include <chrono>

// When the next picture of a paced port is due: one frame interval (divided by the speed)
// after the one before. A port that fell more than a second behind starts afresh instead of
// rushing to catch up.
class PlayPacer
{
public:
    using Clock = std::chrono::steady_clock;

    // The next picture is due at once.
    void reset() { m_bStarted = false; }
    Clock::time_point due() const { return m_bStarted ? m_next : Clock::now(); }
    // The picture due now has been shown; the one after it comes one interval later.
    void shown(int frameRate, double speed);

    static constexpr int kDefaultFrameRate = 25;

private:
    Clock::time_point m_next;
    bool m_bStarted = false;
};
