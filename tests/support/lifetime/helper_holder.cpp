// Stands for a test that starts the helper servers tests use: an Xvfb server of its own, a
// Python peer, and the POP3 peer with the Dovecot it starts. Prints "READY <pid>" once they run,
// then reads one line: "crash" crashes, anything else (or the end of input) ends normally; a
// holder that gets no line waits to be killed.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"
#include "tests/support/x11/XvfbServer.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    XvfbServer xvfb;
    if (!xvfb.start(64, 64))
        return 1;
    PythonPeer web;
    if (!web.start(TestPaths::fixture(QStringLiteral("http_peer.py")), {}))
        return 1;
    PythonPeer mail;
    if (!mail.start(TestPaths::fixture(QStringLiteral("mail/pop3_peer.py")),
                    {QStringLiteral("--user"), QStringLiteral("holder"),
                     QStringLiteral("--password"), QStringLiteral("secret")}))
        return 1;
    std::printf("READY %lld\n", QCoreApplication::applicationPid());
    std::fflush(stdout);

    char line[16] = {};
    if (std::fgets(line, sizeof line, stdin) && std::strncmp(line, "crash", 5) == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::raise(SIGSEGV);
    }
    // As the mail tests do: its closed input lets the peer stop Dovecot and remove its folder.
    mail.process().closeWriteChannel();
    return mail.waitForExit() ? 0 : 1;
}
