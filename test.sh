#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
jobs=$(nproc)
cd build
# In a private network namespace where the system allows one, so nothing else on the machine
# holds the programs' fixed ports; otherwise on the machine's own loopback.
if unshare -n true 2>/dev/null || unshare -rn true 2>/dev/null; then
    exec ../scripts/ctest-isolated.sh --output-on-failure -j "$jobs" "$@"
fi
exec ctest --output-on-failure -j "$jobs" "$@"
