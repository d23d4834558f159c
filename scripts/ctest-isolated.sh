#!/usr/bin/env bash
# Runs ctest inside a private network namespace, so that several checkouts can run their
# tests at once without their fixed ports meeting. Arguments go to ctest.
set -euo pipefail
flags=-n
[ "$(id -u)" -eq 0 ] || flags=-rn
exec unshare $flags -- bash -c 'ip link set lo up && exec ctest "$@"' ctest "$@"
