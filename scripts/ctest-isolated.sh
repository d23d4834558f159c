#!/usr/bin/env bash
# Runs ctest inside a private network namespace: several checkouts can run their tests at
# once without their fixed ports meeting, and no outside program holds those ports. Inside,
# the programs' fixed ports (54455-54475) and the simulated recorder's (36100, 36198, 36199)
# are kept out of the ephemeral range, so no client socket of another test can happen to take
# one. Arguments go to ctest.
set -euo pipefail
setup='ip link set lo up
       echo 54455-54475,36100,36198-36199 > /proc/sys/net/ipv4/ip_local_reserved_ports'
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- bash -c "$setup"'
        exec ctest "$@"' ctest "$@"
fi
# An ordinary user makes the network as root of a user namespace of its own, then the tests
# run under the user's own ids again, so they meet the file permissions that user meets.
# There ping's file capability reaches no further than the nested namespace, so the user's
# group may send ICMP echo without it (as root of the namespace, group 0 is the user's group).
exec unshare -rn -- bash -c "$setup"'
    echo "0 0" > /proc/sys/net/ipv4/ping_group_range
    exec unshare --map-user="$0" --map-group="$1" -- ctest "${@:2}"' \
    "$(id -u)" "$(id -g)" "$@"
