/*
 * Supplies the system figures on Linux: times come from clock_gettime, and processor times and
 * memory from /proc text parsed by ProcText. The class is reachable only through
 * createSystemFigures.
 */
#include <time.h>
#include <unistd.h>

#include <QFile>

#include "ProcText.h"
#include "SystemFigures.h"

namespace {

qint64 clockMs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return -1;
    // Converts seconds and nanoseconds to milliseconds: 12 s and 345678901 ns give 12345. Returns
    // -1 when the clock cannot be read.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// /proc files report a size of 0, so they are read to the end rather than by size.
QByteArray readProcFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class ProcSystemFigures : public SystemFigures
{
public:
    qint64 tickCountMs() override { return clockMs(CLOCK_MONOTONIC); }

    bool processCpuTimeMs(qint64& ms) override
    {
        ms = clockMs(CLOCK_PROCESS_CPUTIME_ID);
        // A failed clock reading leaves ms at -1.
        return ms >= 0;
    }

    bool systemCpuTimes(SystemCpuTimes& times) override
    {
        return ProcText::parseCpuLine(readProcFile("/proc/stat"), times);
    }

    qint64 processResidentBytes() override
    {
        return ProcText::parseKilobyteField(readProcFile("/proc/self/status"), "VmRSS");
    }

    qint64 availableMemoryBytes() override
    {
        return ProcText::parseKilobyteField(readProcFile("/proc/meminfo"), "MemAvailable");
    }

    int processorCount() override
    {
        const long count = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf gives -1 on failure, so at least one processor is always reported.
        return count > 0 ? int(count) : 1;
    }
};

} // namespace

std::unique_ptr<SystemFigures> createSystemFigures()
{
    return std::make_unique<ProcSystemFigures>();
}
