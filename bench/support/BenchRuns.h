#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "tests/platform/pictor/MediaFixture.h"

// The median of a benchmark's runs; `values` is not empty.
double median(std::vector<double> values);

// Runs the event loop for `milliseconds`.
void serveEvents(int milliseconds);

// The 1920 x 1080 test stream of `pictures` pictures at 25 per second in `dir` ("hd.h264" or
// "hd.h265"), made with ffmpeg; empty when it could not be made.
QString makeHdStream(const QTemporaryDir& dir, MediaFixture::Codec codec, int pictures);

// Runs `bench` for H.264, then for H.265 (named "H.264" and "H.265"), in one temporary folder;
// the program's exit code: 0 when both ran, else 1 with "benchmark failed" on standard error.
int benchEachCodec(
    const std::function<bool(const QTemporaryDir&, MediaFixture::Codec, const char*)>& bench);
