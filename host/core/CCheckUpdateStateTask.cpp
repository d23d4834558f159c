/*
 * Checks and installs a style's web package: setParams fills the task, and run calls update and
 * hands its result to the done callback. update compares the installed Version.txt with the
 * server's Info.txt; install downloads the zip, checks its MD5 and unpacks it into ".new", and
 * swapIn renames that over the style folder.
 */
#include "CCheckUpdateStateTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include "CHttpClient.h"
#include "CSocketManage.h"
#include "WebFileReply.h"
#include "WebPackage.h"

namespace {

QString withSlash(const QString& address)
{
    return address.endsWith(QLatin1Char('/')) ? address : address + QLatin1Char('/');
}

QString randomQuery()
{
    return QStringLiteral("?random=%1").arg(QRandomGenerator::global()->generate());
}

} // namespace

void CCheckUpdateStateTask::setParams(const WebFolders& folders, const QString& style,
                                      const QString& defaultServer, Done done)
{
    m_folders = folders;
    m_strStyle = style;
    m_strDefaultServer = defaultServer;
    m_done = std::move(done);
}

void CCheckUpdateStateTask::run()
{
    m_done(update());
}

QString CCheckUpdateStateTask::zipPath() const
{
    return m_folders.styleFolder(m_strStyle) + QStringLiteral(".zip");
}

QString CCheckUpdateStateTask::baseAddress() const
{
    QSettings version(m_folders.versionFile(m_strStyle), QSettings::IniFormat);
    version.setIniCodec("UTF-8");
    // An empty or absent setting falls back to the default server given to setParams.
    const QString configured = version.value(QStringLiteral("Tool/webFileAddr")).toString();
    return withSlash(configured.isEmpty() ? m_strDefaultServer : configured);
}

QString CCheckUpdateStateTask::versionFileIn(const QString& folder) const
{
    return folder + QLatin1Char('/') + m_strStyle + QStringLiteral("Version.txt");
}

QString CCheckUpdateStateTask::localVersionText() const
{
    QFile file(versionFileIn(m_folders.styleFolder(m_strStyle)));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Version:") + QLatin1String(UpdateInfo::kNoVersion);
    return QString::fromUtf8(file.readAll());
}

// An unpacked package carries its own version text, as the installed one must.
bool CCheckUpdateStateTask::isUsablePackage(const QString& folder) const
{
    QFile file(versionFileIn(folder));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const UpdateInfo info = UpdateInfo::parse(QString::fromUtf8(file.readAll()));
    // A package's version file, like the installed one, must carry a version and no MD5; the MD5
    // belongs only to the server's info.
    return info.hasVersion && !info.hasMd5;
}

int CCheckUpdateStateTask::update()
{
    QFile::remove(zipPath());
    const QString style = m_strStyle;
    const QString base = baseAddress();
    CHttpClient client;
    client.setMaxBodyBytes(kMaxInfoBytes);

    UpdateInfo remote;
    QString remoteText;
    if (client.get(base + style + QLatin1Char('/') + style + QStringLiteral("Info.txt") +
                       randomQuery(),
                   remoteText, kInfoTimeoutMs) == CHttpClient::Success)
        remote = UpdateInfo::parse(remoteText);
    if (!remote.hasVersion || !remote.hasMd5)
        remote.version = QLatin1String(UpdateInfo::kNoVersion);

    const UpdateInfo local = UpdateInfo::parse(localVersionText());
    // An installed version file that lacks a version or carries an MD5 makes the check fail before
    // any download.
    if (!local.hasVersion || local.hasMd5)
        return PackageInfoBad;
    if (compareVersions(local.version, remote.version) < 0)
        return install(client, base, remote);
    // With no local file and no usable remote answer, both sides are kNoVersion: the first
    // comparison gives 0, this one too, so the result is PackageUnavailable.
    if (compareVersions(local.version, QLatin1String(UpdateInfo::kNoVersion)) <= 0)
        return PackageUnavailable;
    return FileServed;
}

// The new package is unpacked beside the old one and takes its place only when it is whole.
int CCheckUpdateStateTask::install(CHttpClient& client, const QString& base,
                                   const UpdateInfo& remote)
{
    const QString style = m_strStyle;
    const QString zip = zipPath();
    // The package may be far larger than the info text, so the client's limit is raised before the
    // download.
    client.setMaxBodyBytes(kMaxPackageBytes);
    const int code = client.downloadFile(base + style + QLatin1Char('/') + style +
                                             QStringLiteral(".zip") + randomQuery(),
                                         zip, kDownloadTimeoutMs);
    if (code != CHttpClient::Success)
        return PackageUnavailable + code;

    int result = FileServed;
    const QString newFolder = m_folders.styleFolder(style) + QStringLiteral(".new");
    if (CSocketManage::fileMd5Hex(zip).compare(remote.md5, Qt::CaseInsensitive) != 0) {
        result = PackageMd5Mismatch;
    } else if (!CSocketManage::removeDirRecursively(newFolder) ||
               !CSocketManage::unzipFile(zip, newFolder, kMaxUnpackedBytes) ||
               !isUsablePackage(newFolder) || !swapIn(newFolder)) {
        // Any failure from clearing ".new" to the swap removes the half-made folder, leaving the
        // installed package in place.
        CSocketManage::removeDirRecursively(newFolder);
        result = PackageUnpackFailed;
    }
    QFile::remove(zip);
    return result;
}

bool CCheckUpdateStateTask::swapIn(const QString& newFolder)
{
    const QString current = m_folders.styleFolder(m_strStyle);
    const QString old = current + QStringLiteral(".old");
    QDir dir;
    if (!CSocketManage::removeDirRecursively(old))
        return false;
    // A dangling symbolic link fails QFileInfo::exists but still holds the name, so isSymLink
    // counts it too.
    const bool hadCurrent = QFileInfo::exists(current) || QFileInfo(current).isSymLink();
    if (hadCurrent && !dir.rename(current, old))
        return false;
    if (!dir.rename(newFolder, current)) {
        if (hadCurrent)
            dir.rename(old, current);
        return false;
    }
    // A leftover ".old" here does not fail the swap; the next swap removes it first.
    CSocketManage::removeDirRecursively(old);
    return true;
}
