#include "SentamoRunner.h"

#include <QDir>
#include <QFile>

#include "ListeningPorts.h"

SentamoRunner::SentamoRunner() : m_environment(QProcessEnvironment::systemEnvironment())
{
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_environment.insert(QStringLiteral("TMPDIR"), m_runtime.path());
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

bool SentamoRunner::usePlugin(const QString& programPath)
{
    const QString target = m_bin.filePath(QStringLiteral("x64/Lorimex_x64"));
    QDir().mkpath(m_bin.filePath(QStringLiteral("x64")));
    QFile::remove(target);
    return QFile::copy(programPath, target);
}

bool SentamoRunner::start(quint16 expectedPort)
{
    m_process.setEnvironment(m_environment);
    if (!m_process.start(m_bin.filePath(QStringLiteral("Sentamo")), {}, m_bin.path()))
        return false;
    return waitUntil([&] {
               return m_process.process().state() != QProcess::Running || isListening(expectedPort);
           }) &&
           m_process.process().state() == QProcess::Running;
}
