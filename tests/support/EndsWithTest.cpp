#include "EndsWithTest.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

void endWithTest(pid_t test)
{
    // The signal goes when the thread that forked ends; tests start their helpers on the
    // thread that runs them.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != test)
        ::_exit(127);
}
