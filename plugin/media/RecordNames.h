#pragma once

#include <QDateTime>
#include <QString>

// Names of recording and snapshot files. Names are local paths with "/" separators; times in
// names are the local time as "yyyyMMdd_hhmmss".
namespace RecordNames {

// "<folder>/<prefix>_<time now>.<suffix>"; `szFolder` is in the local 8-bit encoding.
QString timedName(const char* szFolder, const QString& prefix, const QString& suffix);

// The prefix of a device channel's files: its number + 1 in two digits.
QString channelPrefix(int nChannel);

// The MP4 file of a recording name: the name up to its last ".h26", then ".mp4"; empty when
// the file part of the name holds no ".h26".
QString mp4NameFor(const QString& recordName);

// The name with a new time: in the file part, the text between its first "_" and the first
// "." after it is replaced by "_" and `time` ("03_20240501_100000.mp4" becomes
// "03_<time>.mp4"); a file part without them is returned as it is.
QString withNewTime(const QString& name, const QDateTime& time);

// `name` when no file of that name exists, else the first free name with "_2", "_3", ... put
// before the file's extension, so that two recordings begun in one second keep apart.
QString unusedName(const QString& name);

} // namespace RecordNames
