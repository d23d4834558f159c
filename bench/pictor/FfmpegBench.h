#pragma once

#include <QString>

// ffmpeg's own figures for decoding a file single-threaded: "ffmpeg -threads 1 -benchmark
// -i <file> -f null -".
struct FfmpegBench {
    double userSeconds = 0;
    double systemSeconds = 0;
    double realSeconds = 0;
    bool valid = false;

    static FfmpegBench decode(const QString& file);
};
