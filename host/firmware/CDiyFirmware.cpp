#include "CDiyFirmware.h"

#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include "LeftoverWork.h"
#include "PackageDraft.h"
#include "RegularFile.h"
#include "UnpackTarget.h"
#include "UnpackedTree.h"
#include "common/LogLine.h"
#include "common/SaveWhole.h"
#include "host/core/CLogWriter.h"

namespace {

CDiyFirmware* g_pInstance = nullptr;
// A page's request may reach the customiser on the web-socket thread while start-up still
// creates it on the main thread.
std::mutex g_instanceMutex;

bool removeTree(const QString& folder, const std::atomic<bool>* stop)
{
    return RemoveTree(QFile::encodeName(folder).toStdString(), stop);
}

} // namespace

void diyLog(const QString& func, int level, const QString& message)
{
    CLogWriter::getInstance()->writeLog(message, func, level, LOG_FOLDER_DIY);
}

CDiyFirmware* CDiyFirmware::getInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_pInstance) {
        auto* firmware = new CDiyFirmware(QCoreApplication::applicationDirPath());
        firmware->claimWorkFolders();
        g_pInstance = firmware;
    }
    return g_pInstance;
}

void CDiyFirmware::destroyInstance()
{
    CDiyFirmware* firmware = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_instanceMutex);
        firmware = g_pInstance;
    }
    // It waits for its jobs, which may still ask for it meanwhile.
    delete firmware;
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_pInstance = nullptr;
}

CDiyFirmware::CDiyFirmware(const QString& applicationFolder) : m_strAppPath(applicationFolder) {}

CDiyFirmware::~CDiyFirmware()
{
    // Jobs use this object: however long they take to stop, it goes only after them.
    shutdown(-1);
    clearSessionInfo();
    if (m_nClaimFd >= 0)
        ::close(m_nClaimFd);
}

void CDiyFirmware::claimWorkFolders()
{
    // Packages are noted where only the customiser that holds the folder alone looks.
    CPackageDraft::setNoteFolder(m_strAppPath + QStringLiteral("/UnZip"));
    // Each customiser at work in the folder holds a shared lock on it; the kernel lets it go
    // however the process ends.
    m_nClaimFd =
        ::open(QFile::encodeName(m_strAppPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_nClaimFd < 0)
        return;
    if (::flock(m_nClaimFd, LOCK_EX | LOCK_NB) == 0) {
        // Renames only: a page's first request waits for this, the removal it waits for not.
        const QStringList leftovers = setLeftoversAside(m_strAppPath);
        if (!leftovers.isEmpty())
            m_earlierWork = std::thread([this, leftovers] { removeWorkOfEarlierRuns(leftovers); });
    }
    ::flock(m_nClaimFd, LOCK_SH);
}

void CDiyFirmware::removeWorkOfEarlierRuns(const QStringList& leftovers)
{
    const QString func = QStringLiteral("CDiyFirmware::claimWorkFolders");
    QStringList names;
    for (const QString& path : leftovers)
        names << QFileInfo(path).fileName();
    if (removeLeftovers(leftovers, m_work.stopping()))
        diyLog(func, LOG_NORMAL,
               QStringLiteral("removed the work of an earlier run:%1").arg(names.join(' ')));
    else
        diyLog(func, LOG_NORMAL, QStringLiteral("left for the next start:%1").arg(names.join(' ')));
}

bool CDiyFirmware::shutdown(int waitMs)
{
    const bool ended = m_work.stop(waitMs);
    // It ends at its next file.
    if (m_earlierWork.joinable())
        m_earlierWork.join();
    setAllWorkAside();
    return ended;
}

void CDiyFirmware::setAllWorkAside()
{
    QHash<QString, QString> folders;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& entry : m_sessionInfo)
            folders.insert(entry.second->szUnZipPath, entry.second->szProducePath);
        folders.insert(m_removing);
    }
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        setWorkAside(it.key(), it.value());
}

void CDiyFirmware::setUnpackLimits(uint64_t bytes, uint64_t files)
{
    m_nMaxUnpackBytes = bytes;
    m_nMaxUnpackFiles = files;
}

CUnpackBudget CDiyFirmware::newBudget() const
{
    CUnpackBudget budget(m_nMaxUnpackBytes, m_nMaxUnpackFiles, m_stepTime);
    budget.watch(&m_work.stopping());
    return budget;
}

int CDiyFirmware::getSessionInfo(int nSessionID, DIY_FIRMWARE_INFO& info)
{
    QMutexLocker lock(&m_mutex);
    for (const auto& entry : m_sessionInfo) {
        if (entry.second->nSessionID == nSessionID) {
            info = *entry.second;
            return DIY_OK;
        }
    }
    return DIY_NO_SESSION;
}

int CDiyFirmware::addSessionInfo(int nSessionID, std::unique_ptr<DIY_FIRMWARE_INFO> info)
{
    QMutexLocker lock(&m_mutex);
    info->nSessionID = nSessionID;
    m_sessionInfo[nSessionID] = std::move(info);
    return DIY_OK;
}

int CDiyFirmware::setSessionInfo(int nSessionID, const DIY_FIRMWARE_INFO& info)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_sessionInfo.find(nSessionID);
    if (it == m_sessionInfo.end())
        return DIY_NO_SESSION;
    *it->second = info;
    return DIY_OK;
}

int CDiyFirmware::removeSessionInfo(int nSessionID)
{
    QMutexLocker lock(&m_mutex);
    return m_sessionInfo.erase(nSessionID) ? DIY_OK : DIY_NO_SESSION;
}

int CDiyFirmware::clearSessionInfo()
{
    QMutexLocker lock(&m_mutex);
    m_sessionInfo.clear();
    return DIY_OK;
}

void CDiyFirmware::releaseSession(int nSessionID)
{
    m_work.whenIdle(nSessionID, [this, nSessionID] {
        DIY_FIRMWARE_INFO info;
        if (getSessionInfo(nSessionID, info) != DIY_OK)
            return;
        // A large tree takes a while to remove; other pages are not kept waiting for it.
        noteRemoval(info);
        removeSessionInfo(nSessionID);
        m_work.startDetached([this, info] { removeNotedWorkFolders(info); });
    });
}

bool CDiyFirmware::removeWorkFolders(const DIY_FIRMWARE_INFO& info)
{
    noteRemoval(info);
    return removeNotedWorkFolders(info);
}

void CDiyFirmware::noteRemoval(const DIY_FIRMWARE_INFO& info)
{
    // Until they are gone, a stop sets them aside, also once no record names them.
    QMutexLocker lock(&m_mutex);
    m_removing.insert(info.szUnZipPath, info.szProducePath);
}

bool CDiyFirmware::removeNotedWorkFolders(const DIY_FIRMWARE_INFO& info)
{
    const std::atomic<bool>& stop = m_work.stopping();
    // The produce folder first: the unpack folder names it to the next start.
    const bool gone = (info.szProducePath.isEmpty() || removeTree(info.szProducePath, &stop)) &&
                      (info.szUnZipPath.isEmpty() || removeTree(info.szUnZipPath, &stop));
    if (gone || !stop) {
        QMutexLocker lock(&m_mutex);
        m_removing.remove(info.szUnZipPath);
    }
    return gone;
}

bool CDiyFirmware::removeDirectory(const QString& folder)
{
    // A stop waits for no large tree: what a job leaves of it is set aside with the session's
    // work.
    const std::atomic<bool>* stop = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (g_pInstance)
            stop = &g_pInstance->m_work.stopping();
    }
    return removeTree(folder, stop);
}

QString CDiyFirmware::makePath(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

int CDiyFirmware::readProgramFile(const QString& path, QByteArray& data, int missingCode)
{
    std::string content;
    switch (ReadRegularFile(QFile::encodeName(path).toStdString(), content,
                            uint64_t(kMaxProgramFileBytes))) {
    case ReadFileResult::Missing:
        return missingCode;
    case ReadFileResult::TooLarge:
        diyLog(QStringLiteral("CDiyFirmware::readProgramFile"), LOG_ERROR,
               QStringLiteral("file too large path:%1").arg(path));
        return DIY_NO_MEMORY;
    case ReadFileResult::Read:
        break;
    }
    data = QByteArray::fromStdString(content);
    return data.isEmpty() ? DIY_FILE_EMPTY : DIY_OK;
}

bool CDiyFirmware::writeProduceFile(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && commitWhole(file);
}

bool CDiyFirmware::copyIntoProduce(const QString& source, const QString& target,
                                   CUnpackBudget* budget)
{
    const CUniqueFd input(OpenRegularFile(QFile::encodeName(source).toStdString(), true));
    struct stat status;
    if (!input.isValid() || ::fstat(input.get(), &status) != 0)
        return false;
    // Refused by its size before a byte is copied: a sparse file is cheap to make and costs its
    // whole size to copy.
    if (budget && (budget->expired() || uint64_t(status.st_size) > budget->bytesLeft() ||
                   !budget->takeFiles()))
        return false;
    QFile reader;
    if (!reader.open(input.get(), QIODevice::ReadOnly))
        return false;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    char chunk[65536];
    for (qint64 got; (got = reader.read(chunk, sizeof chunk)) != 0;) {
        // A file that grows while it is copied is held to the budget too.
        if (got < 0 || (budget && (budget->expired() || !budget->takeBytes(uint64_t(got)))) ||
            file.write(chunk, got) != got) {
            file.cancelWriting();
            return false;
        }
    }
    return commitWhole(file);
}

int CDiyFirmware::readJsonFromLocalFile(const QString& path, Json::Value& value)
{
    QByteArray text;
    const int rc = readProgramFile(path, text, DIY_JSON_OPEN);
    if (rc != DIY_OK)
        return rc;
    return parseProgramJson(text, value) ? DIY_OK : DIY_BAD_JSON;
}

bool CDiyFirmware::parseProgramJson(const QByteArray& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.constData(), text.constData() + text.size(), &value, &errors);
    } catch (const Json::Exception&) {
        return false;
    }
}

int CDiyFirmware::getBinDataFromLocalFile(const QString& path, QByteArray& data)
{
    return readProgramFile(path, data, DIY_FILE_OPEN);
}

QString CDiyFirmware::findSubDirectory(const QString& folder, const QString& parentName,
                                       const QString& childName)
{
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    const QString ownName = slash > 0 ? folder.mid(slash + 1) : QString();
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir() || entry.isSymLink())
            continue;
        if (ownName == parentName && entry.fileName() == childName)
            return childName == QLatin1String("web") ? entry.filePath() : folder;
        const QString found = findSubDirectory(entry.filePath(), parentName, childName);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString CDiyFirmware::getCustomConfigDir(int nSessionID, QString& partName)
{
    DIY_FIRMWARE_INFO info;
    if (getSessionInfo(nSessionID, info) != DIY_OK)
        return {};
    QString customDir;
    for (const DIY_PART_INFO& part : info.stPartInfo) {
        if (part.bValid && part.szImageName.contains(QLatin1String("custom-x"))) {
            customDir = part.szRootPath;
            partName = QStringLiteral("custom-x");
        }
    }
    if (!customDir.isEmpty())
        return customDir;

    customDir = findSubDirectory(info.szUnZipPath, QStringLiteral("custom"),
                                 QStringLiteral("CustomConfig"));
    if (customDir.size() > info.szUnZipPath.size()) {
        // The first folder below the unpack folder on the way to it names the partition.
        const QString below = customDir.mid(info.szUnZipPath.size() + 1);
        const int slash = below.indexOf(QLatin1Char('/'));
        if (slash > 0)
            partName = below.left(slash);
    }
    return customDir;
}
