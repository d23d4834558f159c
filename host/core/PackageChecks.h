#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include "ClientQuota.h"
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
    // answered at once with 503, so that waiting loads never take all the descriptors. They
    // are shared out among clients as relays are (ClientQuota): a client holding fewer takes
    // the oldest place of the one holding most, whose load is answered 503 then.
    static constexpr int kMaxWaitingLoads = 256;

    // Takes the connection over, for `client` (its origin at its address). Any thread.
    void serve(int socket, const WebFileTarget& target, const QByteArray& client);

private:
    struct Load {
        int socket;
        WebFileTarget target;
        ClientQuota::Ticket place;
    };
    void finish(const QString& style, int result);
    // The load holding `place` is answered 503, unless its check has taken it already.
    void refuse(ClientQuota::Ticket place);

    WebFolders m_folders;
    QString m_strDefaultServer;
    QMutex m_mutex;
    QHash<QString, QList<Load>> m_waiting; // style -> the loads its running check will serve
    ClientQuota m_places{kMaxWaitingLoads, kMaxWaitingLoads};
    QThreadPool m_threads;
};
