#include "UnpackedTree.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UnpackTarget.h"

namespace {

// The permissions an entry keeps: nobody but its owner writes it (an image's world-writable
// folder, such as a root file system's "tmp", would let any account put files into the work),
// and no set-id or sticky bit.
constexpr mode_t kOwnerWrites = 0755;

// The names in a folder. The folder is closed again before any of them is visited, so a deep
// tree does not hold a descriptor per level.
bool ListFolder(const std::string& path, std::vector<std::string>& names)
{
    DIR* folder = opendir(path.c_str());
    if (!folder)
        return false;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    return true;
}

// Gives the entry to this process's user when it may (root) and sets `mode`. The entry was
// just found by lstat() to be a folder or a regular file, in a tree of this process's own.
bool Own(const std::string& path, const struct stat& status, mode_t mode)
{
    if (status.st_uid != geteuid() && geteuid() == 0 &&
        lchown(path.c_str(), geteuid(), getegid()) != 0)
        return false;
    return (status.st_mode & 07777) == mode || chmod(path.c_str(), mode) == 0;
}

} // namespace

bool TameUnpackedTree(const std::string& root)
{
    struct stat status;
    if (lstat(root.c_str(), &status) != 0)
        return false;
    if (S_ISREG(status.st_mode))
        return Own(root, status, (status.st_mode & kOwnerWrites) | S_IRUSR | S_IWUSR);
    if (!S_ISDIR(status.st_mode))
        return unlink(root.c_str()) == 0;
    if (!Own(root, status, (status.st_mode & kOwnerWrites) | S_IRWXU))
        return false;
    std::vector<std::string> names;
    if (!ListFolder(root, names))
        return false;
    bool tamed = true;
    for (const std::string& name : names)
        tamed = TameUnpackedTree(root + '/' + name) && tamed;
    return tamed;
}

bool RemoveTree(const std::string& path, const std::atomic<bool>* stop)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return unlink(path.c_str()) == 0;
    // A folder that its owner may not write keeps its entries until the owner allows it.
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
        chmod(path.c_str(), (status.st_mode & 07777) | S_IRWXU);
    std::vector<std::string> names;
    if (!ListFolder(path, names))
        return false;
    for (const std::string& name : names) {
        if (stop && stop->load())
            return false;
        RemoveTree(path + '/' + name, stop);
    }
    return rmdir(path.c_str()) == 0;
}
