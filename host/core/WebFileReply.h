#pragma once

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

// Sends the file `target` names, or the not-found page when it cannot. The result code.
int sendWebFile(int socket, const WebFileTarget& target);
