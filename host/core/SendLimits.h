#pragma once

#include <QtGlobal>

// What a page that stops reading may cost, on both web-socket endpoints: messages it has not
// taken yet are held up to kMaxQueuedBytes, and when it takes nothing for kWriteStallMs while
// some wait, its session is closed like any closed session.
constexpr qint64 kMaxQueuedBytes = 64LL * 1024 * 1024;
constexpr int kWriteStallMs = 3000;
