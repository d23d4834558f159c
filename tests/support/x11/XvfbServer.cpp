/*
 * Starts Xvfb in a forked child and learns its display number through a pipe handed to it with
 * -displayfd. Before exec, the child arranges to end with the test's process. The parent closes
 * the write end, reads one line within a time limit, and keeps ":<n>" only when that line parses.
 * The destructor sends SIGTERM and reaps the child.
 */
#include "XvfbServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>

#include "tests/support/EndsWithTest.h"

namespace {

// Reads what the server writes to the pipe until a line feed arrives or `timeoutMs` passes.
QByteArray readDisplayNumber(int fd, int timeoutMs)
{
    QByteArray text;
    pollfd pfd{fd, POLLIN, 0};
    // Stops at a line feed, on time-out, or at end of file, which comes when Xvfb exits; what
    // arrived is returned trimmed.
    while (!text.contains('\n') && ::poll(&pfd, 1, timeoutMs) > 0) {
        char buffer[32];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<int>(n));
    }
    return text.trimmed();
}

} // namespace

XvfbServer::~XvfbServer()
{
    // Also reached when start forked but got no number, so such a server is still stopped and
    // reaped.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool XvfbServer::start(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // The write end's descriptor number goes to Xvfb as text; pipe() sets no close-on-exec, so the
    // descriptor survives exec.
    const QByteArray fdText = QByteArray::number(fds[1]);
    const QByteArray screen = QByteArray::number(width) + 'x' + QByteArray::number(height) + "x24";
    // Taken before fork, so the child passes on the test's pid and not its own.
    const pid_t test = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        endWithTest(test);
        ::close(fds[0]);
        const char* args[] = {
            "Xvfb",      "-displayfd", fdText.constData(), "-screen", "0", screen.constData(),
            "-nolisten", "tcp",        "-noreset",         nullptr};
        ::execvp("Xvfb", const_cast<char* const*>(args));
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's write end closed above, only Xvfb holds it, so the read below sees end of
    // file if Xvfb dies.
    if (m_pid < 0) {
        ::close(fds[0]);
        return false;
    }
    // Up to 20 seconds for the number.
    const QByteArray number = readDisplayNumber(fds[0], 20000);
    ::close(fds[0]);
    bool ok = false;
    // E.g. "99" gives ":99"; empty or other text leaves display() empty and start returns false.
    number.toInt(&ok);
    if (ok)
        m_strDisplay = QStringLiteral(":") + QString::fromLatin1(number);
    return ok;
}
