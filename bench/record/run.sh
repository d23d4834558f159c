#!/usr/bin/env bash
# Builds and runs the recording benchmark: the MP4 writer fed frame by frame and the remux of a
# raw H.264 file, each beside ffmpeg's stream copy of the same stream.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_record >/dev/null
build/bench/bench_record
