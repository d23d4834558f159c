#!/usr/bin/env bash
# Builds and runs the decoding benchmarks: a port's decoding speed beside ffmpeg's, then the CPU
# per cell with 16 streams drawn at once in a 4 x 4 grid, CIF and 1080p.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_pictor_decode bench_pictor_cells >/dev/null
build/bench/bench_pictor_decode
build/bench/bench_pictor_cells
