/*
 * Scriptable SystemFigures for tests. Setters change the stored readings under one mutex, and each
 * tickCountMs call counts a sample and advances the clock, the process time and the system times
 * by the current step. The other readers only return stored values, so figures move only when the
 * tick count is read.
 */
#include "ScriptedSystemFigures.h"

#include <QMutexLocker>

void ScriptedSystemFigures::setStep(const Step& step)
{
    QMutexLocker lock(&m_mutex);
    m_step = step;
}

void ScriptedSystemFigures::setProcessTimesReadable(bool readable)
{
    QMutexLocker lock(&m_mutex);
    m_bProcessTimesReadable = readable;
}

void ScriptedSystemFigures::setResidentBytes(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_nResidentBytes = bytes;
}

void ScriptedSystemFigures::setAvailableBytes(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_nAvailableBytes = bytes;
}

void ScriptedSystemFigures::setProcessorCount(int count)
{
    QMutexLocker lock(&m_mutex);
    m_nProcessors = count;
}

int ScriptedSystemFigures::sampleCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_nSamples;
}

qint64 ScriptedSystemFigures::tickCountMs()
{
    QMutexLocker lock(&m_mutex);
    // With the default 1000 ms tick and processCpuMs 250, two samples give tick 2000 and process
    // time 500.
    ++m_nSamples;
    m_nTickMs += m_step.tickMs;
    m_nProcessCpuMs += m_step.processCpuMs;
    m_systemTimes.busy += m_step.systemBusy;
    m_systemTimes.idle += m_step.systemIdle;
    return m_nTickMs;
}

bool ScriptedSystemFigures::processCpuTimeMs(qint64& ms)
{
    QMutexLocker lock(&m_mutex);
    // ms is set even when the times are scripted as unreadable.
    ms = m_nProcessCpuMs;
    return m_bProcessTimesReadable;
}

bool ScriptedSystemFigures::systemCpuTimes(SystemCpuTimes& times)
{
    QMutexLocker lock(&m_mutex);
    times = m_systemTimes;
    return true;
}

qint64 ScriptedSystemFigures::processResidentBytes()
{
    QMutexLocker lock(&m_mutex);
    return m_nResidentBytes;
}

qint64 ScriptedSystemFigures::availableMemoryBytes()
{
    QMutexLocker lock(&m_mutex);
    return m_nAvailableBytes;
}

int ScriptedSystemFigures::processorCount()
{
    QMutexLocker lock(&m_mutex);
    return m_nProcessors;
}
