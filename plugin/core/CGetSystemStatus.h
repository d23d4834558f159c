#pragma once

#include <memory>

#include <QObject>

#include "platform/native/system/SystemFigures.h"

// Samples the plug-in's CPU load, the system's CPU load and the plug-in's memory once a second
// and hands them to the dispatcher. Lives on the dispatcher's worker thread as its child.
class CGetSystemStatus : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSampleIntervalMs = 1000;

    // Takes the baselines and starts the sampling timer.
    CGetSystemStatus(std::unique_ptr<SystemFigures> figures, QObject* parent);

    // Percent of all processors used by this process since the last call; -1 when it cannot be
    // measured; a reading above 100 (timer jitter on a short interval) gives 0.
    int getAppCpuUsage();
    // Percent of the machine busy since the last call; -1 outside 0 to 100 or when no
    // processor time passed.
    int getSystemCpuUsage();
    // Resident memory of the process in MB; 0 when it cannot be read.
    int getAppMemoryMB();
    // Memory still available to programs in MB; 0 when it cannot be read.
    int getAvailMemoryMB();

signals:
    void sendSystemStatusSig(int nAppCpuStatus, int nSystemCpuStatus, int nAppMemory);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::unique_ptr<SystemFigures> m_pFigures;
    int m_nTimerId = 0;
    qint64 m_nLastTickMs = 0;
    qint64 m_nLastProcessCpuMs = 0;
    SystemCpuTimes m_lastSystemTimes;
};
