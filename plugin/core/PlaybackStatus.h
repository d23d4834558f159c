#pragma once

// Play states of a playback cell (the decode channel's) as the page reports them.
namespace PlaybackStatus {

enum {
    STATE_NORMAL = 0,
    STATE_PAUSE = 2,
    STATE_SLOW_1 = 16,
    STATE_SLOW_4 = 19,
    STATE_FAST_1 = 32,
    STATE_FAST_4 = 35,
    STATE_STEP_FORWARD = 48,
    STATE_STEP_BACK = 49
};

inline bool isSlow(int nState)
{
    return nState >= STATE_SLOW_1 && nState <= STATE_SLOW_4;
}

inline bool isFast(int nState)
{
    return nState >= STATE_FAST_1 && nState <= STATE_FAST_4;
}

// The picture stands still: paused or stepping.
inline bool isStanding(int nState)
{
    return nState == STATE_PAUSE || nState == STATE_STEP_FORWARD || nState == STATE_STEP_BACK;
}

// The page's status: 2 playing, 4 paused, 5 slow, 6 fast, 7 and 8 one frame forward and back,
// 0 for any other state (stopped).
inline int pageStatus(int nState)
{
    if (nState == STATE_NORMAL)
        return 2;
    if (nState == STATE_PAUSE)
        return 4;
    if (isSlow(nState))
        return 5;
    if (isFast(nState))
        return 6;
    if (nState == STATE_STEP_FORWARD)
        return 7;
    if (nState == STATE_STEP_BACK)
        return 8;
    return 0;
}

// The speed step 1 to 4 of a slow or fast state, -1 for any other.
inline int speedStep(int nState)
{
    if (isSlow(nState))
        return nState - STATE_SLOW_1 + 1;
    if (isFast(nState))
        return nState - STATE_FAST_1 + 1;
    return -1;
}

} // namespace PlaybackStatus
