#pragma once

#include <sys/types.h>

#include <functional>

#include <QList>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>

// What a program may leave in the shared temporary folder at the names that Qt's system
// semaphores and shared memory, and once Sentamo's own lock file, use there: semaphores of
// value 0 with their key files, a lock file held locked, links to elsewhere. Planted as the
// test's own user, or as another account (which needs root).
class InstancePlanter
{
public:
    static constexpr int kOwnUser = -1;

    explicit InstancePlanter(int uid = kOwnUser) : m_nUid(uid) {}
    // Lets the lock holders go and removes the semaphores.
    ~InstancePlanter();
    InstancePlanter(const InstancePlanter&) = delete;
    InstancePlanter& operator=(const InstancePlanter&) = delete;

    // The key file Qt uses in `folder` for the system semaphore `key`, made first, and a
    // semaphore of value 0 for it.
    bool semaphore(const QString& folder, const QString& key);
    // A lock file that a process of the planter's holds locked until the planter goes.
    bool heldLock(const QString& path);
    bool link(const QString& path, const QString& target);
    // Takes the name in `folder` at which Qt makes the test user's runtime folder when the
    // environment names none, so that the user has none.
    bool takeRuntimeFolderName(const QString& folder);
    // Every planted semaphore is there with its value 0.
    bool semaphoresUntouched() const;

private:
    // Runs `work` in a child process as the planter's account; true when it returns true.
    bool runAs(const std::function<bool()>& work) const;

    struct Holder {
        pid_t pid;
        int releaseFd;
    };

    int m_nUid;
    QList<int> m_semaphores;
    QList<Holder> m_holders;
};

// The key file of Qt's System V object `key` of the kind `prefix` ("qipc_systemsem_",
// "qipc_sharedmemory_") in `folder`.
QString qtKeyFile(const QString& folder, const QString& prefix, const QString& key);

// A folder that every account may write into, like /tmp, taken for the temporary folder.
class SharedFolder
{
public:
    SharedFolder();
    bool isValid() const { return m_bValid; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_bValid = false;
};

enum class Planted { Semaphores, HeldLock, Links };
Q_DECLARE_METATYPE(Planted)

// Rows: what is planted ("planted") and whether Sentamo has a runtime folder of its own
// ("runtimeFolder").
void addPlantedRows();
// Plants a row's things as `uid` (or the test's user) in the temporary folder of a Sentamo,
// then checks that it starts and serves, leaves the semaphores as they are and creates
// nothing where the links lead.
void checkStartBesidePlanted(int uid);
