#!/usr/bin/env bash
# Builds and runs the live-latency benchmark: 16 channels of 1080p25 in a 4 x 4 grid, from each
# block's hand-over by the device library to its picture drawn, beside the frame interval.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_latency >/dev/null
export PROJECT_BIN_DIR="$PWD/build/bin" PROJECT_SOURCE_DIR="$PWD" QT_QPA_PLATFORM=offscreen
build/bench/bench_latency
