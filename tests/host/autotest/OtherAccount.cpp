/*
 * Builds, as root, a layout where the nobody account controls a folder a page may name:
 * asOtherAccount runs commands as nobody through setpriv, make lays out a root-only folder and the
 * trap, and untouched compares both with what they held right after make.
 */
#include "OtherAccount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

bool asOtherAccount(const QStringList& command)
{
    QProcess process;
    process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command);
    // A timeout, a crash or a non-zero status all count as failure.
    return process.waitForFinished(kTestWaitMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool OtherAccountTrap::make(const QString& base, const QString& trap, const QString& linkInFolder)
{
    m_strRootOnly = base + QStringLiteral("/root-only");
    const QString shared = base + QStringLiteral("/shared");
    m_strPics = shared + QStringLiteral("/pics");
    // The root-only folder holds one secret file, modes 0700 and 0600, and the shared folder is
    // sticky and writable by all (01777), so nobody may make pics in it.
    if (!setMode(base, 0755) || !writeFile(m_strRootOnly + "/secret.txt", "secret") ||
        !setMode(m_strRootOnly, 0700) || !setMode(m_strRootOnly + "/secret.txt", 0600) ||
        !QDir().mkpath(shared) || !setMode(shared, 01777))
        return false;
    // Any trap name other than "link" makes a folder, with a link inside only when `linkInFolder`
    // is given.
    if (trap == QLatin1String("link")) {
        if (!asOtherAccount({"ln", "-s", m_strRootOnly, m_strPics}))
            return false;
    } else if (!asOtherAccount({"mkdir", "-m", "0777", m_strPics}) ||
               (!linkInFolder.isEmpty() &&
                !asOtherAccount({"ln", "-s", m_strRootOnly, m_strPics + "/" + linkInFolder}))) {
        return false;
    }
    m_trapBefore = trapEntries();
    return true;
}

QStringList OtherAccountTrap::trapEntries() const
{
    // System also lists special files, so such entries the test's requests leave in the trap are
    // seen too.
    return QDir(m_strPics).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

bool OtherAccountTrap::untouched() const
{
    return QDir(m_strRootOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) ==
               QStringList{"secret.txt"} &&
           readFile(m_strRootOnly + "/secret.txt") == "secret" && trapEntries() == m_trapBefore;
}
