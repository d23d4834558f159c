#include "CleanUpProbe.h"

#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>

namespace {

// Takes the lock of the file it is given and says "locked" or "held"; on a line of its input it
// removes the file when told so and it held the lock, and ends, which lets the lock go.
const char* const kProber = R"(
import fcntl, os, sys
f = open(sys.argv[1], 'rb')
try:
    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    locked = True
except BlockingIOError:
    locked = False
print('locked' if locked else 'held', flush=True)
sys.stdin.readline()
if locked and sys.argv[2] == 'remove':
    os.remove(sys.argv[1])
)";

bool g_armed = false;
CleanUpProbe::Then g_then = CleanUpProbe::Then::Leave;
bool g_tookTheLock = false;
QString g_probedFile;
std::unique_ptr<QProcess> g_prober;

int realFlock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

bool isWrittenFile(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
}

void probe(int fd)
{
    g_armed = false;
    g_probedFile = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    g_prober = std::make_unique<QProcess>();
    g_prober->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromUtf8(kProber), g_probedFile,
                     g_then == CleanUpProbe::Then::Remove ? QStringLiteral("remove")
                                                          : QStringLiteral("leave")});
    g_prober->waitForReadyRead(30000);
    g_tookTheLock = g_prober->readLine().trimmed() == "locked";
}

} // namespace

// Every flock of this program comes here first: its own definition goes before the C library's.
extern "C" int flock(int fd, int operation) noexcept
{
    if ((operation & LOCK_EX) && isWrittenFile(fd)) {
        if (g_armed)
            probe(fd);
        else
            CleanUpProbe::release(); // the writer tries again
    }
    return realFlock(fd, operation);
}

namespace CleanUpProbe {

void armForNextFile(Then then)
{
    release();
    g_armed = true;
    g_then = then;
    g_tookTheLock = false;
    g_probedFile.clear();
}

bool tookTheLockFirst()
{
    return !g_armed && g_tookTheLock;
}

QString probedFile()
{
    return g_probedFile;
}

void release()
{
    if (!g_prober)
        return;
    g_prober->write("\n");
    g_prober->waitForFinished(30000);
    g_prober.reset();
}

bool lockIsFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = realFlock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace CleanUpProbe
