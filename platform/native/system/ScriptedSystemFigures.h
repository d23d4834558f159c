#pragma once

#include <QMutex>

#include "SystemFigures.h"

// Figures that a test scripts. Every reading of the tick count is one sample: it advances the
// clock and the processor times by the current step, so that one sample's readings agree.
// Safe to script from one thread while another samples.
class ScriptedSystemFigures : public SystemFigures
{
public:
    struct Step {
        qint64 tickMs = 1000;
        qint64 processCpuMs = 0;
        quint64 systemBusy = 0;
        quint64 systemIdle = 0;
    };

    void setStep(const Step& step);
    void setProcessTimesReadable(bool readable);
    void setResidentBytes(qint64 bytes);
    void setAvailableBytes(qint64 bytes);
    void setProcessorCount(int count);
    int sampleCount() const;

    qint64 tickCountMs() override;
    bool processCpuTimeMs(qint64& ms) override;
    bool systemCpuTimes(SystemCpuTimes& times) override;
    qint64 processResidentBytes() override;
    qint64 availableMemoryBytes() override;
    int processorCount() override;

private:
    mutable QMutex m_mutex;
    Step m_step;
    qint64 m_nTickMs = 0;
    qint64 m_nProcessCpuMs = 0;
    SystemCpuTimes m_systemTimes;
    bool m_bProcessTimesReadable = true;
    qint64 m_nResidentBytes = 0;
    qint64 m_nAvailableBytes = 0;
    int m_nProcessors = 1;
    int m_nSamples = 0;
};
