#include "RootOnly.h"

#include <unistd.h>

#include <cstdio>

bool runsAsRoot(const char* suite)
{
    // Checks the effective user id, and says why the suite is skipped when it is not zero.
    if (::geteuid() == 0)
        return true;
    std::printf("%s: acting as another account needs root; CI runs this suite as root\n", suite);
    return false;
}
