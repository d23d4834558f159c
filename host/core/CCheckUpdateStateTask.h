#pragma once

#include <functional>

#include <QRunnable>
#include <QString>

#include "WebFolders.h"

class CHttpClient;
struct UpdateInfo;

// Asks the web-file server for the style's newest web package and installs it when it is newer
// than the local one. Runs on a thread of PackageChecks, never two for one style at once, and
// reports whether the style's files may be served (FileServed) or why not.
class CCheckUpdateStateTask : public QRunnable
{
public:
    using Done = std::function<void(int result)>;

    static constexpr int kInfoTimeoutMs = 5000;
    static constexpr int kDownloadTimeoutMs = 15000;
    // What the web-file server may hand over: anything larger is not a web package.
    static constexpr qint64 kMaxInfoBytes = 64 * 1024;
    static constexpr qint64 kMaxPackageBytes = 64LL * 1024 * 1024;
    static constexpr quint64 kMaxUnpackedBytes = 512ULL * 1024 * 1024;

    void setParams(const WebFolders& folders, const QString& style, const QString& defaultServer,
                   Done done);
    void run() override;

private:
    int update();
    int install(CHttpClient& client, const QString& base, const UpdateInfo& remote);
    bool swapIn(const QString& newFolder);
    QString baseAddress() const;
    QString versionFileIn(const QString& folder) const;
    QString localVersionText() const;
    bool isUsablePackage(const QString& folder) const;
    QString zipPath() const;

    WebFolders m_folders{QString(), QString()};
    QString m_strStyle;
    QString m_strDefaultServer;
    Done m_done;
};
