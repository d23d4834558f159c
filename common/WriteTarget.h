#pragma once

#include <QFile>

// Files written into folders that a page or a peer names, where someone else may have put a
// link or a pipe under the name first. Only a regular file of the folder itself is written:
// a link is not followed (it could lead anywhere), and a pipe or a device is refused at once
// instead of holding the writer until someone reads it.

// The descriptor of the regular file at `path`, created when missing, opened with `flags`
// (O_WRONLY or O_RDWR, and O_APPEND or O_TRUNC; O_TRUNC empties only a regular file); -1 with
// errno set for anything else. For writers that open by name, "/proc/self/fd/<n>" is then this
// very file.
int openWriteTargetFd(const QString& path, int flags);

// Opens `file` (its name set) for writing as QFile::open would with `mode` (WriteOnly or
// ReadWrite, optionally Truncate, Append, Text), creating it when missing. False, with the file
// closed, for anything but a regular file. It is opened for reading too.
bool openWriteTarget(QFile& file, QIODevice::OpenMode mode);
