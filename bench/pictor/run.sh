#!/usr/bin/env bash
# Builds and runs the decoding benchmarks: a port's decoding speed beside ffmpeg's, then the CPU
# per cell with 16 CIF streams drawn at once.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_pictor_decode bench_pictor_cells >/dev/null
build/bench/bench_pictor_decode
build/bench/bench_pictor_cells
