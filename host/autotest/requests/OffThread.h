#pragma once

#include <functional>

class QObject;

namespace OffThread {

// Runs `work` on a thread of its own, then `done` on the thread of `context` (not at all when
// `context` has gone by then). For work that waits on outside programs, the network or large
// files, which must not hold up the thread that serves every page.
void run(QObject* context, std::function<void()> work, std::function<void()> done);

} // namespace OffThread
