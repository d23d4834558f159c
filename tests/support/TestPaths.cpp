#include "TestPaths.h"

#include <QProcessEnvironment>

namespace TestPaths {

QString binDir()
{
    // Empty when the variable is unset; fixture() then returns paths that begin at
    // "/tests/fixtures/".
    return qEnvironmentVariable("PROJECT_BIN_DIR");
}

QString sourceDir()
{
    return qEnvironmentVariable("PROJECT_SOURCE_DIR");
}

QString fixture(const QString& relativePath)
{
    return sourceDir() + QStringLiteral("/tests/fixtures/") + relativePath;
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

} // namespace TestPaths
