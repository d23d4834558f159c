/*
 * Builds the environment for Sentamo and runs it from its scratch bin. The constructor derives the
 * environment from the private runtime folder. showOn and usePlugin change the environment and the
 * bin before start, and start hands the environment to the child and waits for its port.
 */
#include "SentamoRunner.h"

#include <QDir>
#include <QFile>

#include "ListeningPorts.h"

QProcessEnvironment privateProgramEnvironment(const QString& runtimeFolder)
{
    // Owner-only access, the mode a runtime folder is expected to have; a failure here is ignored
    // and the environment is still returned.
    QFile::setPermissions(runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    environment.insert(QStringLiteral("TMPDIR"), runtimeFolder);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// m_runtime is declared before m_environment, so its folder exists when this initialiser reads its
// path.
SentamoRunner::SentamoRunner() : m_environment(privateProgramEnvironment(m_runtime.path())) {}

void SentamoRunner::showOn(const QString& display)
{
    m_environment.insert(QStringLiteral("DISPLAY"), display);
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
}

bool SentamoRunner::usePlugin(const QString& programPath)
{
    const QString target = m_bin.filePath(QStringLiteral("x64/Lorimex_x64"));
    QDir().mkpath(m_bin.filePath(QStringLiteral("x64")));
    // Removed first because QFile::copy will not overwrite an existing file, such as a hard link
    // into the build tree.
    QFile::remove(target);
    return QFile::copy(programPath, target);
}

bool SentamoRunner::start(quint16 expectedPort)
{
    m_process.setEnvironment(m_environment);
    if (!m_process.start(m_bin.filePath(QStringLiteral("Sentamo")), {}, m_bin.path()))
        return false;
    // Stops waiting as soon as the process is no longer running, so a start that crashes fails at
    // once and not after the time-out; the state check below turns that exit into false.
    return waitUntil([&] {
               return m_process.process().state() != QProcess::Running || isListening(expectedPort);
           }) &&
           m_process.process().state() == QProcess::Running;
}
