#pragma once

#include "CDecodeChannel.h"

// Sound of a page's decode channels, one of which plays at a time. `nSounding` is the key (cell
// or channel) of the one playing, -1 when none; `decodeChannelOf(key)` gives a key's decode
// channel or null. Turning one on first turns the playing one off.
// 0 done, -1 no decode channel, -2 the decoding library refused.
template <typename DecodeChannelOf>
int switchExclusiveSound(int& nSounding, int nKey, bool bOn, DecodeChannelOf decodeChannelOf)
{
    CDecodeChannel* channel = decodeChannelOf(nKey);
    if (!channel)
        return -1;
    if (!bOn) {
        if (!channel->CloseSound())
            return -2;
        if (nSounding == nKey)
            nSounding = -1;
        return 0;
    }
    if (nSounding != -1) {
        CDecodeChannel* sounding = decodeChannelOf(nSounding);
        if (!sounding)
            return -1;
        if (!sounding->CloseSound())
            return -2;
        nSounding = -1;
    }
    if (!channel->OpenSound())
        return -2;
    nSounding = nKey;
    return 0;
}
