#pragma once

#include <QByteArray>

#include "SystemFigures.h"

// Readers of the text files under /proc.
namespace ProcText {

// The "cpu" line of /proc/stat; false when it is missing or short.
bool parseCpuLine(const QByteArray& procStat, SystemCpuTimes& times);

// A "Name:   1234 kB" line of /proc/self/status or /proc/meminfo, in bytes; -1 when missing.
qint64 parseKilobyteField(const QByteArray& text, const QByteArray& name);

} // namespace ProcText
