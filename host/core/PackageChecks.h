#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include "WebFolders.h"

// The web-package checks before the page's script is served. A load of a style's "common.js"
// joins the check of that style that is running, or starts one; every load that joined gets
// the style's files once the check has ended or timed out. Checks run on threads of their
// own, so a web-file server that never answers holds up no command, upgrade or other file.
class PackageChecks
{
public:
    PackageChecks(const WebFolders& folders, const QString& defaultServer);

    // Loads that wait for checks at once, each holding its connection; a further one is
    // answered at once with 503, so that waiting loads never take all the descriptors.
    static constexpr int kMaxWaitingLoads = 256;

    // Takes the connection over. Any thread.
    void serve(int socket, const WebFileTarget& target);

private:
    struct Load {
        int socket;
        WebFileTarget target;
    };
    void finish(const QString& style, int result);

    WebFolders m_folders;
    QString m_strDefaultServer;
    QMutex m_mutex;
    QHash<QString, QList<Load>> m_waiting; // style -> the loads its running check will serve
    int m_nWaiting = 0;                    // loads in m_waiting
    QThreadPool m_threads;
};
