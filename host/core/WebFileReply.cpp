#include "WebFileReply.h"

#include <QFileInfo>

#include "CSocketManage.h"

int sendWebFile(int socket, const WebFileTarget& target)
{
    const QString file = WebFolders::resolve(target);
    int result = FileServed;
    if (target.status == WebFileTarget::Status::TooLong)
        result = FilePathTooLong;
    else if (file.isEmpty())
        result = FileMissing;
    else if (QFileInfo(file).isDir())
        result = FileIsFolder;
    else if (!QFileInfo(file).isReadable())
        result = FileUnreadable;
    else if (CSocketManage::sendFile(file, contentKindForPath(target.relative), socket) != 0)
        return FileUnreadable; // its head may be out already: the close tells the peer

    if (result != FileServed)
        CSocketManage::makeFileHeader(KindNotFound, 0, socket);
    return result;
}
