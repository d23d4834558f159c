#pragma once

#include <QString>

#include "common/LogLine.h"
#include "host/core/CLogWriter.h"

// The test services log progress at level 0 into the "/Auto" folder of the host's log.
inline void testServiceLog(const QString& message, const char* function)
{
    CLogWriter::getInstance()->writeLog(message, QLatin1String(function), LOG_NORMAL,
                                        LOG_FOLDER_AUTO);
}
