/*
 * Plants leftovers of another running instance in a shared folder before the server starts, then
 * checks that the server still answers and leaves them alone. InstancePlanter does each step in a
 * forked child that may switch to another account: System V semaphores keyed by files, a flock
 * lock held by a living process, symbolic links, or a taken runtime-folder name. It records what
 * must be undone later, such as semaphore ids and holder processes. checkStartBesidePlanted ties
 * this to one row of addPlantedRows: it points the server's TMPDIR at a sticky shared folder,
 * plants, starts and checks.
 */
#include "InstancePlants.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "GeneralTestKit.h"
#include "tests/support/EndsWithTest.h"

namespace {

// The fourth argument of semctl, which callers must declare themselves.
union SemaphoreArgument {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

bool becomeAccount(int uid)
{
    ::umask(0);
    if (uid == InstancePlanter::kOwnUser)
        return true;
    // The groups and group ids must change before the user id, because after the user id is
    // dropped the process may no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
           ::setresuid(uid, uid, uid) == 0;
}

} // namespace

InstancePlanter::~InstancePlanter()
{
    // Closing the write end of the release pipe makes the holder's read return 0, so it exits and
    // drops its lock. waitpid then reaps it.
    for (const Holder& holder : m_holders) {
        ::close(holder.releaseFd);
        ::waitpid(holder.pid, nullptr, 0);
    }
    for (int id : m_semaphores)
        ::semctl(id, 0, IPC_RMID);
}

bool InstancePlanter::runAs(const std::function<bool()>& work) const
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The work runs only in the child, so anything it changes in memory never reaches the caller.
    // Only a normal exit with status 0 counts as success.
    if (child == 0)
        ::_exit(becomeAccount(m_nUid) && work() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool InstancePlanter::semaphore(const QString& folder, const QString& key)
{
    const QByteArray keyFile = QFile::encodeName(qtKeyFile(folder, "qipc_systemsem_", key));
    // System V keys come from the key file's inode, which the file system soon hands out
    // again: a semaphore that a killed program left behind may hold the key of a new file.
    // Such a file is kept under another name, so that the next one gets another inode.
    QList<QByteArray> spares;
    for (int i = 0; i < 16; ++i)
        spares << keyFile + ".taken" + QByteArray::number(i);
    // Each try needs a key file that does not exist yet. If the key's semaphore already exists,
    // the file is moved aside to the next spare name and a new file is made. After 16 clashes the
    // planting fails.
    const bool planted = runAs([&keyFile, &spares] {
        for (const QByteArray& spare : spares) {
            const int fd = ::open(keyFile.constData(), O_CREAT | O_EXCL | O_RDWR, 0666);
            if (fd < 0)
                return false;
            ::close(fd);
            const int id =
                ::semget(::ftok(keyFile.constData(), 'Q'), 1, 0666 | IPC_CREAT | IPC_EXCL);
            if (id >= 0) {
                SemaphoreArgument zero{};
                zero.val = 0;
                // The semaphore starts at 0, the value semaphoresUntouched expects to find.
                return ::semctl(id, 0, SETVAL, zero) == 0;
            }
            if (errno != EEXIST || ::rename(keyFile.constData(), spare.constData()) != 0)
                return false;
        }
        return false;
    });
    if (!planted)
        return false;
    // The id is looked up again here because the child's result cannot come back to this process.
    m_semaphores << ::semget(::ftok(keyFile.constData(), 'Q'), 1, 0);
    return m_semaphores.last() >= 0;
}

bool InstancePlanter::semaphoresUntouched() const
{
    for (int id : m_semaphores) {
        if (::semctl(id, 0, GETVAL) != 0)
            return false;
    }
    return true;
}

bool InstancePlanter::heldLock(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    int ready[2], release[2];
    // O_CLOEXEC keeps these pipe ends out of programs the test starts later, such as the server.
    // Otherwise a copy of the release end could keep the holder alive.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    const pid_t test = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // After the change of account, which clears the signal on the test's end.
        if (!becomeAccount(m_nUid))
            ::_exit(1);
        // endWithTest is given the test's process id, which was read before the fork.
        endWithTest(test);
        const int fd = ::open(file.constData(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        // The holder blocks here, keeping the lock, until every write end of release is closed.
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    // The child's copy of ready[1] is its only write end, so if it fails before writing, this read
    // returns 0 instead of hanging.
    const bool held = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (child > 0)
        m_holders << Holder{child, release[1]};
    else
        ::close(release[1]);
    return held;
}

bool InstancePlanter::link(const QString& path, const QString& target)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    // The link is created by the planting account, pointing to a target that does not exist yet.
    return runAs([&] { return ::symlink(to.constData(), from.constData()) == 0; });
}

bool InstancePlanter::takeRuntimeFolderName(const QString& folder)
{
    // Qt names it after the user, or leaves the name out for a user id without an account.
    const passwd* user = ::getpwuid(::geteuid());
    const QByteArray name =
        QFile::encodeName(folder + QStringLiteral("/runtime-")) + (user ? user->pw_name : "");
    // Another account makes a folder of its own, open to all; the user's own program a file.
    const bool own = m_nUid == kOwnUser;
    return runAs([&] {
        if (!own)
            return ::mkdir(name.constData(), 0777) == 0;
        const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_RDWR, 0600);
        // O_EXCL makes the step fail if the name is already taken.
        return fd >= 0 && ::close(fd) == 0;
    });
}

QString qtKeyFile(const QString& folder, const QString& prefix, const QString& key)
{
    // Only the ASCII letters of the key are kept, followed by the SHA-1 of the whole key in hex,
    // so "SystemObject_Sentamo" begins "SystemObjectSentamo" with the underscore dropped.
    QString name = prefix;
    for (const QChar c : key) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            name += c;
    }
    name += QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return folder + QLatin1Char('/') + name;
}

SharedFolder::SharedFolder() : m_dir(QStringLiteral("/tmp/shared-XXXXXX"))
{
    // Mode 01777 makes the folder writable by all with the sticky bit, as /tmp is. The folder is
    // valid only if both its creation and chmod succeeded.
    m_bValid = m_dir.isValid() && ::chmod(QFile::encodeName(m_dir.path()).constData(), 01777) == 0;
}

void addPlantedRows()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("runtimeFolder");
    // Three kinds, each with and without a runtime folder, give six rows.
    const QList<QPair<const char*, Planted>> kinds{{"semaphores", Planted::Semaphores},
                                                   {"held lock", Planted::HeldLock},
                                                   {"links", Planted::Links}};
    for (const auto& kind : kinds) {
        QTest::addRow("%s, runtime folder", kind.first) << kind.second << true;
        QTest::addRow("%s, no runtime folder", kind.first) << kind.second << false;
    }
}

void checkStartBesidePlanted(int uid)
{
    QFETCH(Planted, planted);
    QFETCH(bool, runtimeFolder);
    SharedFolder shared;
    QTemporaryDir home, targets;
    QVERIFY(shared.isValid() && home.isValid() && targets.isValid());
    InstancePlanter planter(uid);
    HandMadeSentamo sentamo;
    QProcessEnvironment& environment = sentamo.environment();
    // TMPDIR sends the server's key and lock files into the shared folder. HOME points to an empty
    // private folder.
    environment.insert(QStringLiteral("TMPDIR"), shared.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    if (!runtimeFolder) {
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // Without XDG_RUNTIME_DIR, the runtime folder would be chosen inside the shared folder, so
        // its name is taken beforehand.
        QVERIFY(planter.takeRuntimeFolderName(shared.path()));
    }

    const QString lockFile = shared.filePath(QStringLiteral("SystemObject_Sentamo.lock"));
    QStringList linkTargets;
    switch (planted) {
    case Planted::Semaphores:
        QVERIFY(planter.semaphore(shared.path(), QStringLiteral("Sentamo")));
        QVERIFY(planter.semaphore(shared.path(), QStringLiteral("SystemObject_Sentamo")));
        break;
    case Planted::HeldLock:
        QVERIFY(planter.heldLock(lockFile));
        break;
    case Planted::Links:
        // Links stand at the lock file and at the two key files, each pointing to a separate
        // folder. If any target exists afterwards, the server followed a link.
        for (const QString& name :
             {lockFile, qtKeyFile(shared.path(), "qipc_systemsem_", "Sentamo"),
              qtKeyFile(shared.path(), "qipc_sharedmemory_", "SystemObject_Sentamo")}) {
            linkTargets << targets.filePath(QFileInfo(name).fileName());
            QVERIFY(planter.link(name, linkTargets.last()));
        }
        break;
    }

    QVERIFY(sentamo.start());
    const HttpReply reply = command("{\"MainType\":99}");
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("port"),
             QJsonValue(HandMadeSentamo::kWebSocketPort));
    for (const QString& target : linkTargets)
        QVERIFY2(!QFileInfo::exists(target), qPrintable(target));
    // A planted semaphore whose value is no longer 0 means the server changed it.
    QVERIFY(planter.semaphoresUntouched());
}
