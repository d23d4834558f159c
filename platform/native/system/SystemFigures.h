#pragma once

#include <memory>

#include <QtGlobal>

// Processor time of the whole machine since boot, all processors together, in clock ticks.
struct SystemCpuTimes {
    quint64 idle = 0; // idle or waiting for I/O
    quint64 busy = 0; // everything else
};

// The process and system figures the plug-in reports. The real source reads /proc and the
// clocks; tests use a scripted one.
class SystemFigures
{
public:
    virtual ~SystemFigures() = default;

    // Milliseconds of a clock that never goes back.
    virtual qint64 tickCountMs() = 0;
    // User and system time this process has used, in ms; false when it cannot be read.
    virtual bool processCpuTimeMs(qint64& ms) = 0;
    virtual bool systemCpuTimes(SystemCpuTimes& times) = 0;
    // Resident memory of this process in bytes; -1 when it cannot be read.
    virtual qint64 processResidentBytes() = 0;
    // Memory the system can still give to programs, in bytes; -1 when it cannot be read.
    virtual qint64 availableMemoryBytes() = 0;
    virtual int processorCount() = 0;
};

// The figures of this process and machine.
std::unique_ptr<SystemFigures> createSystemFigures();
