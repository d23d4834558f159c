#pragma once

// Suites that check what another account on this computer may not do. Acting as another
// account needs root: run otherwise, such a suite exits with kSkippedWithoutRoot, which CTest
// reports as skipped (SKIP_RETURN_CODE), and CI runs it once more as root.
constexpr int kSkippedWithoutRoot = 77;

// Whether this process runs as root; otherwise says that `suite` needs it.
bool runsAsRoot(const char* suite);
