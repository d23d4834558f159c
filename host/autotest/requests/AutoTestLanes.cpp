/*
 * Maps a lane kind and session to a lane created on first use.
 */
#include "AutoTestLanes.h"

namespace {

// The session key under which shared kinds keep their single lane.
constexpr int kEverySession = -1;

} // namespace

bool AutoTestLanes::isShared(Kind kind)
{
    return kind != AddressProbe && kind != Download;
}

std::shared_ptr<AutoTestLane> AutoTestLanes::of(Kind kind, int nSessionID)
{
    if (kind == NoLane)
        return nullptr;
    std::shared_ptr<AutoTestLane>& lane =
        m_lanes[{kind, isShared(kind) ? kEverySession : nSessionID}];
    if (!lane)
        lane = std::make_shared<AutoTestLane>(m_context);
    return lane;
}

void AutoTestLanes::forgetSession(int nSessionID)
{
    for (auto it = m_lanes.begin(); it != m_lanes.end();) {
        // Only entries keyed by this session go, so shared lanes stay. A lane still running a task
        // stays alive through the reference its ticket holds.
        if (it->first.second == nSessionID)
            it = m_lanes.erase(it);
        else
            ++it;
    }
}

bool AutoTestLanes::isIdle() const
{
    for (const auto& lane : m_lanes) {
        if (!lane.second->isIdle())
            return false;
    }
    return true;
}
