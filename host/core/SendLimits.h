#pragma once

#include <QtGlobal>

// What a page that stops reading may cost, on both web-socket endpoints: messages it has not
// taken yet are held up to kMaxQueuedBytes, and when it takes nothing for kWriteStallMs while
// some wait, its session is closed like any closed session.
constexpr qint64 kMaxQueuedBytes = 64LL * 1024 * 1024;
constexpr int kWriteStallMs = 3000;

// The browser web-socket endpoint's sessions share one thread, and its flow control: a session
// stops reading from its page while more than kPauseBytes wait for the page or for its plug-in,
// and from its plug-in while more than that wait for the page, so that what a page does not
// take waits in the page's and the plug-in's own buffers, not in Sentamo's memory. Each read
// takes at most kReadChunkBytes, so that every session of the thread gets its turn.
constexpr qint64 kPauseBytes = 1024 * 1024;
constexpr qint64 kReadChunkBytes = 256 * 1024;
