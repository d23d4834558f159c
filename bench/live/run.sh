#!/usr/bin/env bash
# Builds and runs the live-view benchmark: "open all channels" on a simulated 16-channel
# recorder to the first picture in every cell, beside the device library's first key frames.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_live >/dev/null
export PROJECT_BIN_DIR="$PWD/build/bin" PROJECT_SOURCE_DIR="$PWD" QT_QPA_PLATFORM=offscreen
build/bench/bench_live
