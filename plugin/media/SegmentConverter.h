#pragma once

#include <functional>

#include <QString>

// Re-encodes a raw H.265 file as raw H.264 with Debian's ffmpeg program (found on PATH),
// started in `workingFolder` with an argument list. True when ffmpeg ended well and wrote the
// target; otherwise a partly written target is removed. `cancelled` is asked while ffmpeg runs:
// true stops it, and the conversion fails.
bool convertSegmentToH264(const QString& source, const QString& target,
                          const QString& workingFolder, const std::function<bool()>& cancelled);
