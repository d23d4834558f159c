#pragma once

#include <QString>

// Where a path named by an FTP peer lands in the local file system. Every result stays inside
// the session's root folder: ".." that would climb above it, Windows drive paths and paths
// that pass through a symbolic link below the root are refused.
namespace FtpRootPath {

// `root` and `current` are clean absolute paths, `current` inside `root`. An argument starting
// with "/" names the path as it stands when that lies inside the root (as the current folder
// is reported to the peer), otherwise relative to the root; any other argument is relative to
// the current folder; "\" counts as "/". An empty text when the path is refused.
QString resolve(const QString& root, const QString& current, const QString& argument);

// True when `path` (clean, absolute) is `root` or lies below it.
bool isInside(const QString& root, const QString& path);

} // namespace FtpRootPath
