// The page's static files; its script "common.js" waits for the web-package check.
#include "GeneralSocket.h"
#include "HttpRequest.h"
#include "WebFileReply.h"

// Builds a reply object for a complete file request. It returns null for an incomplete request,
// for a request that is not for a file, and for the web package's script. That script goes through
// dealFileRequest instead.
std::unique_ptr<OutgoingReply> GeneralSocket::fileReplyOf(const HttpIntake::Arrival& arrival) const
{
    const HttpRequest& request = arrival.reader.request();
    if (arrival.reader.status() != HttpRequestReader::Status::Complete ||
        kindOf(request) != RequestKind::File)
        return nullptr;
    const WebFileTarget target = m_webFolders.map(request.target);
    if (target.status == WebFileTarget::Status::Mapped && target.isPackageScript)
        return nullptr;
    return std::make_unique<WebFileReply>(target);
}

int GeneralSocket::dealFileRequest(int socket, const HttpRequest& request)
{
    const WebFileTarget target = m_webFolders.map(request.target);
    // The package script goes to the package checks, together with the requester's identity key,
    // and they take over the socket. The caller gets FileHandedToUpdate instead of a send result.
    if (target.status == WebFileTarget::Status::Mapped && target.isPackageScript) {
        m_packageChecks.serve(socket, target, identityOf(socket, request).key());
        return FileHandedToUpdate;
    }
    return sendWebFile(socket, target);
}
