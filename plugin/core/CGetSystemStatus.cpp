/*
 * Turns cumulative counters from SystemFigures into per-interval readings. The constructor records
 * baselines, and each tick of its own timer computes process CPU, system CPU and resident memory
 * from the difference to the last sample, then emits all three in one signal. Each reading call
 * moves its own baseline forward, so calling one outside the timer shortens the interval that the
 * next timed reading covers.
 */
#include "CGetSystemStatus.h"

#include <QTimerEvent>

CGetSystemStatus::CGetSystemStatus(std::unique_ptr<SystemFigures> figures, QObject* parent)
    : QObject(parent), m_pFigures(std::move(figures))
{
    m_nLastTickMs = m_pFigures->tickCountMs();
    m_pFigures->processCpuTimeMs(m_nLastProcessCpuMs);
    m_pFigures->systemCpuTimes(m_lastSystemTimes);
    m_nTimerId = startTimer(kSampleIntervalMs, Qt::CoarseTimer);
}

void CGetSystemStatus::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nTimerId)
        return;
    const int appCpu = getAppCpuUsage();
    const int systemCpu = getSystemCpuUsage();
    emit sendSystemStatusSig(appCpu, systemCpu, getAppMemoryMB());
}

int CGetSystemStatus::getAppCpuUsage()
{
    const int processors = qMax(1, m_pFigures->processorCount());
    const qint64 now = m_pFigures->tickCountMs();
    if (now == m_nLastTickMs)
        return -1;
    const qint64 elapsed = now - m_nLastTickMs;
    m_nLastTickMs = now;

    qint64 processCpuMs = 0;
    if (!m_pFigures->processCpuTimeMs(processCpuMs))
        return -1;
    // Example: 400 ms of process CPU over 1000 ms of ticks on 4 processors gives 400 * 100 / 1000
    // / 4 = 10 percent.
    const qint64 value = (processCpuMs - m_nLastProcessCpuMs) * 100 / elapsed / processors;
    m_nLastProcessCpuMs = processCpuMs;
    if (value < 0)
        return -1;
    return value > 100 ? 0 : int(value);
}

int CGetSystemStatus::getSystemCpuUsage()
{
    SystemCpuTimes now;
    if (!m_pFigures->systemCpuTimes(now))
        return -1;
    const qint64 busy = qint64(now.busy - m_lastSystemTimes.busy);
    const qint64 idle = qint64(now.idle - m_lastSystemTimes.idle);
    m_lastSystemTimes = now;
    if (busy + idle <= 0)
        return -1;
    // Example: 300 busy and 700 idle units since the last call give 300 * 100 / 1000 = 30 percent.
    const qint64 value = busy * 100 / (busy + idle);
    return value < 0 || value > 100 ? -1 : int(value);
}

int CGetSystemStatus::getAppMemoryMB()
{
    const qint64 bytes = m_pFigures->processResidentBytes();
    // Shifting by 20 divides by 1,048,576 and truncates, so 1.5 MB reads as 1.
    return bytes > 0 ? int(bytes >> 20) : 0;
}

int CGetSystemStatus::getAvailMemoryMB()
{
    const qint64 bytes = m_pFigures->availableMemoryBytes();
    return bytes > 0 ? int(bytes >> 20) : 0;
}
