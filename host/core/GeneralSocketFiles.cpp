// The page's static files; its script "common.js" waits for the web-package check.
#include <QThreadPool>

#include "CCheckUpdateStateTask.h"
#include "GeneralSocket.h"
#include "HttpRequest.h"
#include "WebFileReply.h"

int GeneralSocket::dealFileRequest(int socket, const HttpRequest& request)
{
    const WebFileTarget target = m_webFolders.map(request.target);
    if (target.status == WebFileTarget::Status::Mapped && target.isPackageScript) {
        auto* update = new CCheckUpdateStateTask;
        update->setParams(m_webFolders, socket, target, m_settings.webFileServer);
        QThreadPool::globalInstance()->start(update);
        return FileHandedToUpdate;
    }
    return sendWebFile(socket, target);
}
