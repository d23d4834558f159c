#pragma once

#include <chrono>

#include <QString>

// ffmpeg processes decoding the same stream at once, each single-threaded and paced at the
// stream's own rate ("-threads 1 -re ... -f null -"), as a cell would. Their CPU comes from the
// kernel's accounting of the ended children.
struct PacedFfmpeg {
    // CPU seconds of `processes` ffmpeg decoding the first `pictures` pictures of `raw` at
    // once; -1 when one failed or did not end within `deadline` (it is then killed).
    static double cpuSeconds(const QString& raw, int processes, int pictures,
                             std::chrono::seconds deadline);
};
