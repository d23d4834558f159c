#!/usr/bin/env bash
# Installs what is missing, builds the programs of the example and runs it until Ctrl-C:
# Sentamo and the simulated recorder from build/bin, and Chromium showing the example page.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target example

exec scripts/run-example.sh build/bin
