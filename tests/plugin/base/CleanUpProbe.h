#pragma once

#include <QMetaType>
#include <QString>

// Another plug-in's clean-up looking at a new log file right after the writer created it and
// before the writer took its lock: the next lock a writer of this process takes on a file it
// writes finds the file locked by a process of its own first. That process lets go when the
// writer tries again, or when released, having removed the file when asked to.
namespace CleanUpProbe {

enum class Then { Leave, Remove };

void armForNextFile(Then then);
// Whether the probe ran, and took the file's lock before the writer.
bool tookTheLockFirst();
// The file it looked at.
QString probedFile();
// Lets the probing process go, when it has not gone yet.
void release();
// Whether another process gets the lock of `path` now.
bool lockIsFree(const QString& path);

} // namespace CleanUpProbe
Q_DECLARE_METATYPE(CleanUpProbe::Then)
