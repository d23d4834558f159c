#pragma once

#include <QRunnable>
#include <QString>

#include "WebFolders.h"

class CHttpClient;
struct UpdateInfo;

// Before the page's script is served: asks the web-file server for the style's newest web
// package, installs it when it is newer than the local one, then serves the file. Runs on the
// global thread pool and owns the request's socket until it closes it. Updates of one style
// run one after the other.
class CCheckUpdateStateTask : public QRunnable
{
public:
    static constexpr int kInfoTimeoutMs = 5000;
    static constexpr int kDownloadTimeoutMs = 15000;
    // What the web-file server may hand over: anything larger is not a web package.
    static constexpr qint64 kMaxInfoBytes = 64 * 1024;
    static constexpr qint64 kMaxPackageBytes = 64LL * 1024 * 1024;
    static constexpr quint64 kMaxUnpackedBytes = 512ULL * 1024 * 1024;

    void setParams(const WebFolders& folders, int socket, const WebFileTarget& target,
                   const QString& defaultServer);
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
    int m_nSocket = -1;
    WebFileTarget m_target;
    QString m_strDefaultServer;
};
