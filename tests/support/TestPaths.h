#pragma once

#include <QString>

// Where the build put the programs and where the sources and fixtures are.
namespace TestPaths {
QString binDir();
QString sourceDir();
QString fixture(const QString& relativePath);
// Debian's Python, which has the distribution's modules (the one on PATH may not).
QString python();
} // namespace TestPaths
