#pragma once

#include <functional>

// Runs call(0) to call(count - 1) at once on a kept set of threads and returns when all have
// returned. For blocking calls that may overlap, such as the device library's stream starts;
// each call writes only what belongs to its own index.
void runConcurrently(int count, const std::function<void(int)>& call);
