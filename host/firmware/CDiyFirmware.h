#pragma once

#include <map>
#include <memory>

#include <QByteArray>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>

#include <json/json.h>

#include "DiyFirmwareInfo.h"
#include "DiyResult.h"

class QZipWriter;

// Sentamo's firmware customiser. Per browser session it keeps a record of the program being
// customised; it unpacks a chosen program archive into work folders below the application
// folder, imports and edits the program's custom configuration and logos in the session's
// produce folder, and packs that folder again. Everything but creation and destruction runs on
// the browser web-socket server's thread; the lock guards only the record map.
class CDiyFirmware : public QObject
{
    Q_OBJECT
public:
    static CDiyFirmware* getInstance();
    static void destroyInstance();

    // All work folders lie below `applicationFolder`.
    explicit CDiyFirmware(const QString& applicationFolder);
    ~CDiyFirmware() override;

    QString applicationFolder() const { return m_strAppPath; }

    // Record store; records are copied in and out whole.
    int getSessionInfo(int nSessionID, DIY_FIRMWARE_INFO& info);
    int addSessionInfo(int nSessionID, std::unique_ptr<DIY_FIRMWARE_INFO> info);
    int setSessionInfo(int nSessionID, const DIY_FIRMWARE_INFO& info);
    int removeSessionInfo(int nSessionID);
    int clearSessionInfo();
    // A closed session: its work folders and its record go.
    void releaseSession(int nSessionID);

    // Folders and files.
    static bool removeDirectory(const QString& folder);
    static QString makePath(const QString& path);
    static int readJsonFromLocalFile(const QString& path, Json::Value& value);
    static int getBinDataFromLocalFile(const QString& path, QByteArray& data);
    static QString findSubDirectory(const QString& folder, const QString& parentName,
                                    const QString& childName);
    QString getCustomConfigDir(int nSessionID, QString& partName);

    // Unpacking a program archive.
    int dealUnzipWithProgram(const QString& zipPath, int nSessionID);
    static int makeUnZipProgram(const QString& zipPath, const QString& targetFolder);
    int confirmProgramUpall(int nSessionID, const Json::Value& installDesc);
    int makePartUnImag(const QString& fileName, const QString& filePath, int nSessionID, int index);
    int makeUnsquashfs(const QString& imagePath, const QString& rootFolder);
    int getDevInfoFormCustom(const QString& customDir, int nSessionID);

    // Custom configuration files.
    int readProgromCustom(int nSessionID);
    int splitCustomConfig(const QString& json, const QString& name, const QString& folder);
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
    static int checkLogoFormat(const QString& path, int logoType);
    int dealWithLogo(const QString& path, int logoType, int nSessionID);
    int readPowerOnLogo(int nSessionID);
    int getLogoPartInfoFromCustom(const QString& partName, int nSessionID,
                                  const Json::Value& installDesc);
    int dealProgromWebPart(int nSessionID);

    // Packing and clearing folders.
    static bool zipDirectory(const QString& folder, const QString& zipFile);
    static bool addDirectoryToZip(QZipWriter& writer, const QString& folder, const QString& root,
                                  const QString& skipFile = QString());
    static int clearDirectory(const QString& folder, bool removeFolder);

private:
    int readInstallDesc(const DIY_FIRMWARE_INFO& info, Json::Value& installDesc);
    int unpackPartitionImages(const DIY_FIRMWARE_INFO& info, int nSessionID);

    QString m_strAppPath;
    QMutex m_mutex;
    std::map<int, std::unique_ptr<DIY_FIRMWARE_INFO>> m_sessionInfo;
};

// Writes one line of the customiser's log ("/Diy").
void diyLog(const QString& func, int level, const QString& message);
