#!/usr/bin/env bash
# How long a page's file takes while 300 clients trickle their requests a byte a second (more
# than the 256 connections the hand-made server reads at once), beside the same file asked of
# the idle server in the same run. With a second program, that one is measured the same way
# (an earlier build, say). Runs in a private network namespace so that Sentamo's fixed ports
# meet nobody else's.
#   trickle_bench.sh <path to Sentamo> [<path to another Sentamo>] [seconds, default 20]
set -euo pipefail

programs=("$(readlink -f "$1")")
shift
if [ $# -gt 0 ] && [ -x "$1" ]; then
    programs+=("$(readlink -f "$1")")
    shift
fi
seconds=${1:-20}
clients=300
slow_clients=$(readlink -f "$(dirname "$0")/../../tests/fixtures/slow_clients.py")

if [ -z "${TRICKLE_BENCH_ISOLATED:-}" ]; then
    flags=-n
    [ "$(id -u)" -eq 0 ] || flags=-rn
    exec env TRICKLE_BENCH_ISOLATED=1 unshare $flags -- bash -c 'ip link set lo up && exec "$0" "$@"' \
        "$0" "${programs[@]}" "$seconds"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

url=http://127.0.0.1:54455/index.html

# Times of whole GETs one after the other for $1 seconds, in milliseconds, one a line.
get_times() {
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt "$end" ]; do
        curl -s -o /dev/null -w '%{time_total}\n' --max-time 30 "$url" |
            awk '{ printf "%.0f\n", $1 * 1000 }'
    done
}

# "median max" of the numbers on standard input.
summary() {
    sort -n | awk '{ v[NR] = $1 } END { printf "%d %d\n", v[int((NR + 1) / 2)], v[NR] }'
}

printf '%-10s %16s %16s %22s %22s %8s\n' program "idle median ms" "idle max ms" \
    "trickled median ms" "trickled max ms" ratio
for index in "${!programs[@]}"; do
    app="$work/$index/app"
    mkdir -p "$app" "$work/$index/Web" "$work/$index/runtime"
    chmod 700 "$work/$index/runtime"
    cp "${programs[$index]}" "$app/Sentamo"
    echo '<html>page</html>' > "$work/$index/Web/index.html"
    (cd "$app" && exec env XDG_RUNTIME_DIR="$work/$index/runtime" TMPDIR="$work/$index/runtime" \
        QT_QPA_PLATFORM=offscreen ./Sentamo >"$work/$index/sentamo.log" 2>&1) &
    sentamo=$!
    pids+=("$sentamo")
    for _ in $(seq 100); do
        curl -sf -o /dev/null "$url" && break
        sleep 0.1
    done

    read -r idle_median idle_max < <(get_times 3 | summary)
    /usr/bin/python3 "$slow_clients" trickle "$clients" >"$work/$index/clients.log" 2>&1 &
    trickling=$!
    pids+=("$trickling")
    until grep -q ready "$work/$index/clients.log"; do sleep 0.1; done
    read -r median max < <(get_times "$seconds" | summary)
    kill "$trickling" "$sentamo"
    wait "$trickling" "$sentamo" 2>/dev/null || true

    label=$([ "$index" -eq 0 ] && echo this || echo other)
    awk -v l="$label" -v a="$idle_median" -v b="$idle_max" -v c="$median" -v d="$max" \
        'BEGIN { printf "%-10s %16d %16d %22d %22d %8.1f\n", l, a, b, c, d, (b > 0 ? d / b : d) }'
done
