#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
