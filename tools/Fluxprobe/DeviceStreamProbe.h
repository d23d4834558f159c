#pragma once

#include <QDeadlineTimer>
#include <QString>

#include "ProbeSettings.h"
#include "StreamExamination.h"

// Logs in to the device through the device library, receives the configured stream for the
// record time (or until `deadline`) and judges what arrived.
class DeviceStreamProbe
{
public:
    // `libraryPath`: the device library to load.
    ProbeVerdict run(const ProbeSettings& settings, const QString& libraryPath,
                     const QDeadlineTimer& deadline);
};
