/*
 * Gives each process one input file named by its PID, so parallel fuzz processes do not clash.
 * write truncates and rewrites that file for every input and aborts on a short write, and the
 * destructor removes it.
 */
#include "FuzzInputFile.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

FuzzInputFile::FuzzInputFile()
{
    const QString folder = QDir("/dev/shm").exists() ? "/dev/shm" : QDir::tempPath();
    m_strPath =
        QStringLiteral("%1/pictor-fuzz-%2").arg(folder).arg(QCoreApplication::applicationPid());
}

FuzzInputFile::~FuzzInputFile()
{
    QFile::remove(m_strPath);
}

const QString& FuzzInputFile::write(const uint8_t* data, size_t size)
{
    QFile file(m_strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        abort();
    return m_strPath;
}
