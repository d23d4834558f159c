/*
 * Answers where the host tool's and the web package's version texts live and what versions they
 * hold. It looks in local INI and text files beside the program, and builds addresses on the
 * web-file server from those files or from "ClientCfg.ini". fetchText does an asynchronous GET
 * with a timeout and a size cap. compareVersion and parseVersionLine then read and compare what
 * fetchText or localWebVersion returned.
 */
#include "VersionCheck.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "common/PlainName.h"
#include "plugin/media/LocalInfo.h"

namespace VersionCheck {

namespace {

const char kDefaultWebFileServer[] = "http://webfiles.lorimex.example:8080/web/";
const char kWebFileServerKey[] = "HttpServer/WebFileServer";
const QString kDefaultWebStyle = QStringLiteral("Web");

bool hasOwnVersionFile(const QString& style)
{
    // Exact, case-sensitive match: "o10" uses the shared file.
    static const QStringList styles{"O1", "O10", "O18", "O20", "O23"};
    return styles.contains(style);
}

QString versionFileText(const QString& style, const char* key)
{
    // A missing file or key gives an empty string, which callers take as "use the server default".
    QSettings file(versionFilePath(style), QSettings::IniFormat);
    file.setIniCodec("System");
    return file.value(QLatin1String(key)).toString();
}

// Sentamo's setting: in the plug-in's "ClientCfg.ini", else in Sentamo's one folder up.
QString webFileServer()
{
    const QDir folder(LocalSettings::applicationFolder());
    for (const QString& path : {folder.filePath(QStringLiteral("ClientCfg.ini")),
                                folder.filePath(QStringLiteral("../ClientCfg.ini"))}) {
        const QSettings settings(path, QSettings::IniFormat);
        const QString server = settings.value(QLatin1String(kWebFileServerKey)).toString();
        if (!server.isEmpty())
            return server;
    }
    // Reached only when neither file holds a non-empty value.
    return QLatin1String(kDefaultWebFileServer);
}

// Scheme, host and port of the web-file server.
QString webFileOrigin()
{
    return QUrl(webFileServer())
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::RemoveUserInfo)
        .toString();
}

QString withTrailingSlash(const QString& address)
{
    return address.endsWith(QLatin1Char('/')) ? address : address + QLatin1Char('/');
}

} // namespace

Timeouts& timeouts()
{
    // One instance per process; tests shorten its fields before fetches read them.
    static Timeouts values;
    return values;
}

bool compareVersion(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return false;
    if (b.isEmpty())
        return true;
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const int valueA = partsA.value(i).toInt();
        const int valueB = partsB.value(i).toInt();
        if (valueA != valueB)
            return valueA > valueB;
    }
    return false;
}

QString parseVersionLine(const QString& text)
{
    static const QString keyword = QStringLiteral("version:");
    QString version;
    // Each match overwrites the previous one, so the last matching line wins; the keyword may
    // stand anywhere in the line.
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        const int position = line.indexOf(keyword, 0, Qt::CaseInsensitive);
        if (position < 0)
            continue;
        // "Version:V1.2.3.4" and "Version: 2.0.0.1": the "V" is no part of the number.
        version = line.mid(position + keyword.size()).trimmed();
        if (version.startsWith(QLatin1Char('V'), Qt::CaseInsensitive))
            version = version.mid(1).trimmed();
    }
    return version;
}

QString versionFilePath(const QString& style)
{
    const QString prefix = hasOwnVersionFile(style) ? style : QString();
    return QDir(LocalSettings::applicationFolder())
        .filePath(prefix + QStringLiteral("SentamoVersion.ini"));
}

QString toolVersionAddress(const QString& style)
{
    const QString address = versionFileText(style, "Tool/versionFileAddr");
    if (!address.isEmpty())
        return address;
    const QString prefix = hasOwnVersionFile(style) ? style : QString();
    // Style "O10" gives origin + "/ocx/O10SentamoVersion.ini", any other style origin +
    // "/ocx/SentamoVersion.ini".
    return webFileOrigin() + QStringLiteral("/ocx/") + prefix +
           QStringLiteral("SentamoVersion.ini");
}

QString updateLogAddress(const QString& style, const QString& language)
{
    if (hasOwnVersionFile(style) || language != QLatin1String("SimpChinese"))
        return QString();
    return webFileOrigin() + QStringLiteral("/ocx/sentamoupdatelog_zh");
}

QString webInfoAddress(const QString& style)
{
    // "Web" names both the version file to read, which is the shared one since it is not among the
    // five styles, and the package on the server.
    const QString packageStyle = style.isEmpty() ? kDefaultWebStyle : style;
    QString base = versionFileText(packageStyle, "Tool/webFileAddr");
    base = withTrailingSlash(base.isEmpty() ? webFileServer() : base);
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(packageStyle));
    return base + name + QLatin1Char('/') + name + QStringLiteral("Info.txt?random=") +
           QString::number(QRandomGenerator::global()->generate());
}

QString localWebVersion(const QString& style)
{
    const QString packageStyle = style.isEmpty() ? kDefaultWebStyle : style;
    QString text = QStringLiteral("Version:V0.0.0.0");
    // The style names the package's folder and file, so it must stay one name.
    if (isPlainName(packageStyle)) {
        // Packages lie in the folder above Sentamo's; the plug-in runs in Sentamo's folder or in
        // the one below it.
        const QDir folder(LocalSettings::applicationFolder());
        const QString relative =
            packageStyle + QLatin1Char('/') + packageStyle + QStringLiteral("Version.txt");
        for (const QString& path : {folder.filePath(QStringLiteral("../") + relative),
                                    folder.filePath(QStringLiteral("../../") + relative)}) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
                // At most kMaxTextBytes are read, the same cap as for server texts.
                text = QString::fromLocal8Bit(file.read(kMaxTextBytes));
                break;
            }
        }
    }
    return parseVersionLine(text);
}

void fetchText(QObject* owner, const QString& address, int timeoutMs, FetchDone done)
{
    auto* manager = new QNetworkAccessManager(owner);
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(address)));
    auto* timer = new QTimer(manager);
    timer->setSingleShot(true);
    // Shared by the three lambdas, so whichever comes first of finished, oversize progress or
    // timeout decides the result.
    auto ended = std::make_shared<bool>(false);
    // Runs once: the reply's abort below finishes it again.
    auto finish = [=](bool timedOut, bool tooLong) {
        if (*ended)
            return;
        *ended = true;
        timer->stop();
        FetchResult result;
        result.timedOut = timedOut;
        // A reply cut by timeout or size may still report no error, so both flags are checked
        // besides error().
        result.ok = !timedOut && !tooLong && reply->error() == QNetworkReply::NoError;
        if (result.ok)
            result.body = reply->readAll();
        reply->abort();
        // Deleting the manager later also removes its child timer and reply, and the connections
        // using it as context, so no callback fires afterwards.
        manager->deleteLater();
        done(result);
    };
    QObject::connect(reply, &QNetworkReply::finished, manager, [=] { finish(false, false); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, manager,
                     [=](qint64 received, qint64 total) {
                         // The bytes already received or the announced total over the cap ends the
                         // fetch before the body is buffered whole.
                         if (received > kMaxTextBytes || total > kMaxTextBytes)
                             finish(false, true);
                     });
    QObject::connect(timer, &QTimer::timeout, manager, [=] { finish(true, false); });
    timer->start(timeoutMs);
}

} // namespace VersionCheck
