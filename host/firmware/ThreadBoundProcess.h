#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QProcess>

// A program the customiser starts (the chooser, the squashfs tool) that ends when the thread
// that started it does: when Sentamo stops, is killed or crashes, none is left running, with
// nobody to take its choice or with a tree half written into the work folders. The kernel
// sends it SIGTERM (PR_SET_PDEATHSIG).
class CThreadBoundProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    // Runs in the new process before the program starts.
    void setupChildProcess() override;

private:
    const pid_t m_nStarter = ::getpid();
};
