#pragma once

#include <QString>
#include <QStringList>

// ffmpeg's own figures for a run with "-benchmark": the CPU times of the whole process, its
// start included (14 to 21 ms here), so a run should decode for a second or more.
struct FfmpegBench {
    double userSeconds = 0;
    double systemSeconds = 0;
    double realSeconds = 0;
    bool valid = false;

    // Decoding a file single-threaded: "ffmpeg -threads 1 -benchmark -i <file> -an -f null -".
    static FfmpegBench decode(const QString& file);
    // Copying a raw stream of `format` ("h264", "hevc") into `target`: "-c copy".
    static FfmpegBench copy(const QString& raw, const QString& format, const QString& target);

private:
    static FfmpegBench run(const QStringList& arguments);
};
