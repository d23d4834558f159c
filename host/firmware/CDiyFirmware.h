#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>

#include <json/json.h>

#include "DecodedImage.h"
#include "DiyFirmwareInfo.h"
#include "DiyResult.h"
#include "DiySessionWork.h"
#include "UnpackBudget.h"

// Largest file of a program that is read whole: descriptions, configuration files, version
// scripts, the boot logo. Real ones are a few kilobytes.
constexpr qint64 kMaxProgramFileBytes = qint64(4) << 20;
// How long the check of a chosen logo may decode it. A real logo decodes in milliseconds; a
// hostile one could hold its worker for many minutes.
constexpr std::chrono::milliseconds kLogoCheckTime{10000};

// Sentamo's firmware customiser. Per browser session it keeps a record of the program being
// customised; it unpacks a chosen program archive into work folders below the application
// folder, imports and edits the program's custom configuration and logos in the session's
// produce folder, and packs that folder again. Work on files runs on worker threads, the rest
// on the browser web-socket server's thread; `sessionWork` keeps a session's requests from
// meeting its jobs, so a record is only ever changed by one thread at a time. The lock guards
// the record map. When the object goes, running jobs are stopped and every session's work
// folders are set aside for the next start to remove (LeftoverWork.h).
class CDiyFirmware : public QObject
{
    Q_OBJECT
public:
    static CDiyFirmware* getInstance();
    static void destroyInstance();

    // All work folders lie below `applicationFolder`.
    explicit CDiyFirmware(const QString& applicationFolder);
    ~CDiyFirmware() override;

    // Sentamo's start (getInstance): takes the application folder's work folders for this
    // process. When no other customiser works there, what earlier runs left behind (set aside
    // at a stop; or under the work folders' own names after a kill or a crash: every folder in
    // "UnZip", with the folder of the same name in "Produce"; drafts of packages) is set aside
    // at once and removed on a thread of its own, while requests are served.
    void claimWorkFolders();

    QString applicationFolder() const { return m_strAppPath; }

    // Record store; records are copied in and out whole.
    int getSessionInfo(int nSessionID, DIY_FIRMWARE_INFO& info);
    int addSessionInfo(int nSessionID, std::unique_ptr<DIY_FIRMWARE_INFO> info);
    int setSessionInfo(int nSessionID, const DIY_FIRMWARE_INFO& info);
    int removeSessionInfo(int nSessionID);
    int clearSessionInfo();
    // A closed session: its record goes once its job has ended, its work folders on a worker.
    void releaseSession(int nSessionID);
    // Removes a session's work folders (produce, then unpack), which are set aside with the
    // rest of the work when a stop cuts their removal short, whether a record names them or
    // not. False when they are not gone.
    bool removeWorkFolders(const DIY_FIRMWARE_INFO& info);
    // Sentamo stops: running jobs and the removal of earlier runs' work are asked to end, the
    // jobs waited for up to `waitMs` (-1: for as long as they take); then every session's
    // work folders, also those still being removed, are set aside whatever the jobs do. Takes
    // moments however large the folders are. True when every job ended; otherwise a job may
    // still use this object.
    bool shutdown(int waitMs);
    // Orders each session's work around its jobs, which run off the server's thread.
    CDiySessionWork& sessionWork() { return m_work; }

    // Folders and files.
    // Removes the folder and all below it, also what an image made read-only. When the
    // process's customiser stops it ends early, leaving the rest (false).
    static bool removeDirectory(const QString& folder);
    static QString makePath(const QString& path);
    // Reads a whole file of an unpacked program or of a produce folder; a link there counts
    // as a missing file. 100, `missingCode`, 300014 when it is empty, or 300005 when it is
    // larger than kMaxProgramFileBytes.
    static int readProgramFile(const QString& path, QByteArray& data, int missingCode);
    // Writes a whole file of a produce folder, all or nothing; false when it cannot.
    static bool writeProduceFile(const QString& path, const QByteArray& data);
    // Copies the regular file `source` (a pipe or a device is refused at once) to `target` of a
    // produce folder, all or nothing: false, with `target` as it was, when `source` is no
    // regular file or the copy does not reach the disk whole. With a `budget`, the copy takes
    // its bytes and a file from it, and also fails when the file's size passes what is left
    // (before a byte is copied), or when the step's time is up or the work stops on the way.
    static bool copyIntoProduce(const QString& source, const QString& target,
                                CUnpackBudget* budget = nullptr);
    static int readJsonFromLocalFile(const QString& path, Json::Value& value);
    // Parses a program's JSON file (comments allowed). False for text that is no JSON, also
    // for text nested deeper than the reader goes, on which it throws rather than failing.
    static bool parseProgramJson(const QByteArray& text, Json::Value& value);
    static int getBinDataFromLocalFile(const QString& path, QByteArray& data);
    static QString findSubDirectory(const QString& folder, const QString& parentName,
                                    const QString& childName);
    QString getCustomConfigDir(int nSessionID, QString& partName);

    // Unpacking a program archive.
    // One unpack writes at most `setUnpackLimits` bytes and files in all its steps (the archive,
    // each image's header copy and tree); each step may take `setStepTimeLimit`.
    int dealUnzipWithProgram(const QString& zipPath, int nSessionID, CUnpackBudget& budget);
    // A budget for one unpack with this customiser's bounds, which ends early when it stops.
    CUnpackBudget newBudget() const;
    static int makeUnZipProgram(const QString& zipPath, const QString& targetFolder,
                                CUnpackBudget& budget);
    int confirmProgramUpall(int nSessionID, const Json::Value& installDesc);
    int makePartUnImag(const QString& fileName, const QString& filePath, int nSessionID, int index,
                       CUnpackBudget& budget);
    // Unpacks with Debian's unsquashfs, after its listing showed that the tree fits the budget.
    int makeUnsquashfs(const QString& imagePath, const QString& rootFolder, CUnpackBudget& budget);
    int makeUnsquashfs(const QString& imagePath, const QString& rootFolder);
    void setUnpackLimits(uint64_t bytes, uint64_t files);
    void setStepTimeLimit(int milliseconds)
    {
        m_stepTime = std::chrono::milliseconds(milliseconds);
    }
    int getDevInfoFormCustom(const QString& customDir, int nSessionID);

    // Custom configuration files.
    // The import is a step of the unpack: what it writes counts in the unpack's `budget`, it
    // has a step's time, and it ends when the customiser stops; past a bound it gives 300005.
    // One item may be at most kMaxProgramFileBytes, which is what is read back.
    int readProgromCustom(int nSessionID, CUnpackBudget& budget);
    int splitCustomConfig(const QString& json, const QString& name, const QString& folder,
                          CUnpackBudget& budget);
    static int dealAbnormalJson(QString& json);
    static int writeCustomConfig(const QString& folder, const QString& name, const QString& json);
    static QString compareJson(const QString& webJson, const QString& localJson);
    static void mergeJsonValue(QJsonValue& target, const QJsonValue& source);
    QString getCustomConfig(const QString& name, int channel, int nSessionID);
    int readDiyVersion(int nSessionID);
    int writeDiyVersion(const QString& version, int nSessionID);
    int writeProgramInfo(int nSessionID);
    QString getMultiLanguage(int nSessionID);

    // Logos and the web part.
    // A picture that `giveUp` ends before it is decoded counts as one that cannot be.
    static int checkLogoFormat(const QString& path, int logoType, const DecodeGiveUp& giveUp = {});
    // Gives up a logo check once it took `setLogoCheckTimeLimit`, or the customiser stops.
    DecodeGiveUp logoCheckLimit() const;
    void setLogoCheckTimeLimit(int milliseconds)
    {
        m_logoCheckTime = std::chrono::milliseconds(milliseconds);
    }
    int dealWithLogo(const QString& path, int logoType, int nSessionID);
    int readPowerOnLogo(int nSessionID);
    int getLogoPartInfoFromCustom(const QString& partName, int nSessionID,
                                  const Json::Value& installDesc);
    int dealProgromWebPart(int nSessionID);

    // Packing and clearing folders.
    // Packs every visible file below `folder` into `zipFile`, which is written whole or not at
    // all (a full disk, a file that cannot be read, `stop` turning true on the way); an
    // existing `zipFile` that is no regular file is left alone. False when no package was
    // written.
    static bool zipDirectory(const QString& folder, const QString& zipFile,
                             const std::atomic<bool>* stop = nullptr);
    static int clearDirectory(const QString& folder, bool removeFolder);

private:
    int readInstallDesc(const DIY_FIRMWARE_INFO& info, Json::Value& installDesc);
    int unpackPartitionImages(const DIY_FIRMWARE_INFO& info, int nSessionID, CUnpackBudget& budget);
    void setAllWorkAside();
    void noteRemoval(const DIY_FIRMWARE_INFO& info);
    bool removeNotedWorkFolders(const DIY_FIRMWARE_INFO& info);
    void removeWorkOfEarlierRuns(const QStringList& leftovers);

    QString m_strAppPath;
    uint64_t m_nMaxUnpackBytes = kMaxUnpackBytes;
    uint64_t m_nMaxUnpackFiles = kMaxUnpackFiles;
    std::chrono::milliseconds m_stepTime = kUnpackStepTime;
    std::chrono::milliseconds m_logoCheckTime = kLogoCheckTime;
    QMutex m_mutex;
    std::map<int, std::unique_ptr<DIY_FIRMWARE_INFO>> m_sessionInfo;
    // Work folders being removed that no record may name any more (of closed sessions, of
    // failed or replaced programs): unpack folder to produce folder.
    QHash<QString, QString> m_removing;
    CDiySessionWork m_work;
    // The application folder, locked while this customiser works there.
    int m_nClaimFd = -1;
    // Removes what earlier runs left (claimWorkFolders).
    std::thread m_earlierWork;
};

// Writes one line of the customiser's log ("/Diy").
void diyLog(const QString& func, int level, const QString& message);
