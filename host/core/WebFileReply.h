#pragma once

#include <sys/types.h>

#include <QByteArray>

#include "OutgoingReply.h"
#include "WebFolders.h"

// Result codes of a file request.
enum WebFileResult {
    FileServed = 100,
    FileNoMemory = 100002,
    PackageUnavailable = 110000, // plus the HTTP client's code for a failed transfer
    PackageInfoBad = 111000,
    PackageUnpackFailed = 111002,
    PackageMd5Mismatch = 111003,
    FilePathTooLong = 120001,
    FileMissing = 120002,
    FileIsFolder = 120003,
    FileUnreadable = 120004,
    FileHandedToUpdate = 120005,
};

// The answer to a request for a web file: the file `target` names, or the not-found page when
// it cannot be served. The file is opened once, when the reply is made, and checked through
// its descriptor, so what is sent is what was checked; the kernel copies it from its pages
// straight to the socket.
class WebFileReply : public OutgoingReply
{
public:
    explicit WebFileReply(const WebFileTarget& target);
    // The not-found page, for a file that cannot be served for the reason `result`.
    explicit WebFileReply(int result);
    ~WebFileReply() override;
    WebFileReply(const WebFileReply&) = delete;
    WebFileReply& operator=(const WebFileReply&) = delete;

    // FileServed, or why the not-found page is sent instead.
    int result() const { return m_nResult; }
    Progress push(int socket) override;

private:
    void open(const WebFileTarget& target);

    int m_nResult = FileServed;
    int m_nFile = -1;
    off_t m_nOffset = 0;
    off_t m_nSize = 0;
    QByteArray m_head;
    int m_nHeadSent = 0;
};

// Sends the reply for `target` on the pool thread it runs on, waiting for the socket as the
// other replies do. The result code; a reply cut off by its peer counts as FileUnreadable.
int sendWebFile(int socket, const WebFileTarget& target);
