#include "ThreadBoundProcess.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

void CThreadBoundProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != m_nStarter) // Sentamo ended before the line above
        ::_exit(1);
}
