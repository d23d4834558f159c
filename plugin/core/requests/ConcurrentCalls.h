#pragma once

#include <functional>

class WaitLatch;

// How the calling thread waits for calls made elsewhere: it returns once `done` is open.
using WaitForCalls = std::function<void(WaitLatch& done)>;

// Runs call(0) to call(count - 1) at once on a kept set of threads and returns when all have
// returned; meanwhile the calling thread waits through `wait` (none: it only waits). For
// blocking calls that may overlap, such as the device library's stream starts; each call writes
// only what belongs to its own index.
void runConcurrently(int count, const std::function<void(int)>& call,
                     const WaitForCalls& wait = nullptr);
