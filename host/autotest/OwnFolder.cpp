#include "OwnFolder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kMostLinks = 40; // as many as the system follows on one path

// The group of the user's own that holds no one else: a folder writable by that group is
// writable by the user alone (what a umask of 002 makes on systems with such groups).
bool isPrivateGroup(gid_t group)
{
    std::vector<char> userText(16384);
    std::vector<char> groupText(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    ::group entry{};
    ::group* foundGroup = nullptr;
    if (::getpwuid_r(::geteuid(), &user, userText.data(), userText.size(), &foundUser) != 0 ||
        !foundUser || foundUser->pw_gid != group ||
        ::getgrgid_r(group, &entry, groupText.data(), groupText.size(), &foundGroup) != 0 ||
        !foundGroup)
        return false;
    return qstrcmp(foundUser->pw_name, foundGroup->gr_name) == 0 &&
           (!foundGroup->gr_mem || !foundGroup->gr_mem[0]);
}

QStringList namesOf(const QByteArray& path)
{
    return QFile::decodeName(path).split(QLatin1Char('/'));
}

// One path followed from "/" as the system follows it, each folder judged as it is entered.
class Walk
{
public:
    explicit Walk(bool bMake) : m_bMake(bMake)
    {
        struct stat root {
        };
        // In a user namespace the system's files show an owner that stands for every account
        // outside it: there the owner of "/" is the system's.
        m_nSystemOwner = ::lstat("/", &root) == 0 ? root.st_uid : 0;
    }

    bool run(const QString& folder, QStringList* made);

private:
    bool isTrusted(uid_t owner) const
    {
        return owner == ::geteuid() || owner == 0 || owner == m_nSystemOwner;
    }
    bool othersCanWrite(const struct stat& status) const
    {
        return !isTrusted(status.st_uid) || (status.st_mode & S_IWOTH) != 0 ||
               ((status.st_mode & S_IWGRP) != 0 && !isPrivateGroup(status.st_gid));
    }
    bool startAtRoot();
    // Whether the folder `path`, just found by lstat, may be entered; enters it.
    bool enter(const QString& path, const struct stat& status);

    const bool m_bMake;
    uid_t m_nSystemOwner = 0;
    QString m_strAt;        // the folder reached, with every link resolved
    bool m_bShared = false; // a folder on the way could be written by another account
    bool m_bOpen = false;   // another account could put entries into the folder reached
    struct Level {
        QString path;
        bool bShared;
        bool bOpen;
    };
    std::vector<Level> m_levels; // the folders above, for ".."
};

bool Walk::startAtRoot()
{
    struct stat status {
    };
    m_strAt.clear();
    m_bShared = false;
    m_bOpen = false;
    m_levels.clear();
    if (::lstat("/", &status) != 0 || !enter(QStringLiteral("/"), status))
        return false;
    m_levels.clear();
    return true;
}

bool Walk::enter(const QString& path, const struct stat& status)
{
    if (!S_ISDIR(status.st_mode) || (m_bShared && status.st_uid != ::geteuid()))
        return false;
    // Another account could rename what lies below such a folder, unless the sticky bit keeps
    // that to the owners of the entries and the folder is not another account's own.
    const bool bShared = othersCanWrite(status);
    if (bShared && !((status.st_mode & S_ISVTX) != 0 && isTrusted(status.st_uid)))
        return false;
    m_levels.push_back({m_strAt, m_bShared, m_bOpen});
    m_strAt = path;
    m_bShared = m_bShared || bShared;
    m_bOpen = bShared;
    return true;
}

bool Walk::run(const QString& folder, QStringList* made)
{
    if (!startAtRoot())
        return false;
    QStringList rest = QFileInfo(folder).absoluteFilePath().split(QLatin1Char('/'));
    int links = 0;
    while (!rest.isEmpty()) {
        const QString name = rest.takeFirst();
        if (name.isEmpty() || name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (!m_levels.empty()) {
                m_strAt = m_levels.back().path;
                m_bShared = m_levels.back().bShared;
                m_bOpen = m_levels.back().bOpen;
                m_levels.pop_back();
            }
            continue;
        }
        const QString path =
            (m_strAt == QLatin1String("/") ? QString() : m_strAt) + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status {
        };
        if (::lstat(encoded.constData(), &status) != 0) {
            if (errno != ENOENT || rest.contains(QStringLiteral("..")))
                return false;
            if (!m_bMake)
                return true; // the rest would be made inside a folder that passed
            // Never writable by others: what they could write they could steer.
            const bool bCreated = ::mkdir(encoded.constData(), 0755) == 0;
            if ((!bCreated && errno != EEXIST) || ::lstat(encoded.constData(), &status) != 0)
                return false;
            if (bCreated && made)
                made->append(path);
        }
        if (S_ISLNK(status.st_mode)) {
            // Only a link that nobody else could have made or could change.
            if (m_bShared || !isTrusted(status.st_uid) || ++links > kMostLinks)
                return false;
            std::vector<char> target(size_t(status.st_size) + 1);
            const ssize_t length = ::readlink(encoded.constData(), target.data(), target.size());
            if (length <= 0 || size_t(length) >= target.size())
                return false;
            const QByteArray targetPath(target.data(), int(length));
            if (targetPath.startsWith('/') && !startAtRoot())
                return false;
            rest = namesOf(targetPath) + rest;
            continue;
        }
        if (!enter(path, status))
            return false;
    }
    // Such a folder may be passed, never filled: another account could have put a file of its
    // own, or a link, under the name about to be written.
    return !m_bOpen;
}

} // namespace

namespace OwnFolder {

bool check(const QString& folder)
{
    return !folder.isEmpty() && Walk(false).run(folder, nullptr);
}

bool make(const QString& folder, QStringList* made)
{
    return !folder.isEmpty() && Walk(true).run(folder, made);
}

} // namespace OwnFolder
