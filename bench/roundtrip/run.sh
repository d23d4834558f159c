#!/usr/bin/env bash
# Builds and runs the round-trip benchmark in a private network namespace, so that Sentamo's
# fixed ports never meet another copy.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_roundtrip >/dev/null
flags=-n
[ "$(id -u)" -eq 0 ] || flags=-rn
exec unshare $flags -- bash -c 'ip link set lo up && exec build/bench/bench_roundtrip'
