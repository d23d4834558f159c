/*
 * Moves the due time one interval on, counted from the last due time unless that lies a second or
 * more behind now.
 */
#include "PlayPacer.h"

namespace {

constexpr std::chrono::seconds kMaxLag{1};

} // namespace

void PlayPacer::shown(int frameRate, double speed)
{
    const Clock::time_point now = Clock::now();
    const Clock::time_point base = m_bStarted && now - m_next < kMaxLag ? m_next : now;
    // Example: no frame rate (0) at speed 2 gives 25 × 2 = 50 pictures a second, 20 ms apart.
    const double rate = (frameRate > 0 ? frameRate : kDefaultFrameRate) * speed;
    m_next = base +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    m_bStarted = true;
}
