#!/usr/bin/env bash
# Runs ctest inside a private network namespace: several checkouts can run their tests at
# once without their fixed ports meeting, and no outside program holds those ports. Inside,
# the programs' fixed ports (54455-54475) are kept out of the ephemeral range, so no client
# socket of another test can happen to take one. Arguments go to ctest.
set -euo pipefail
flags=-n
[ "$(id -u)" -eq 0 ] || flags=-rn
exec unshare $flags -- bash -c '
    ip link set lo up
    echo 54455-54475 > /proc/sys/net/ipv4/ip_local_reserved_ports
    exec ctest "$@"' ctest "$@"
