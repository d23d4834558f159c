#pragma once

#include <QString>

#include "plugin/base/CTQConnect.h"

// Names of the files that downloads write into the download folder.
namespace DownloadNames {

// The picture of a picture download (shown as the playback cells' background).
QString pictureFile(const QString& folder);
// A record download: "<channel + 1, two digits>_<begin>_<end>[_for_avi]<ext>" in `folder`,
// begin "yyyy-MM-dd_hhmmss", end "hhmmss" (the last 8 characters of the end time), ".jpg" for
// pictures and ".h265x" otherwise; "_for_avi" marks files to convert to AVI (record type 2,
// file type 0).
QString recordFile(const QString& folder, const RECORD_FILE_INFO& entry, int nRecordType,
                   int nFileType);
// The AVI file a "_for_avi.h265x" download becomes; empty for other names.
QString aviTarget(const QString& fileName);
// A page's time text that can go into a file name: digits, "-", ":" and blanks only, so the
// name stays inside the download folder.
bool isNameSafeTime(const QByteArray& text);

} // namespace DownloadNames
