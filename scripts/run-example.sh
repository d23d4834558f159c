#!/usr/bin/env bash
# Runs the example from a folder of built programs (build/bin): the simulated 16-channel
# recorder, Sentamo, and Chromium showing the example page Sentamo serves, which logs in to the
# recorder and opens its channels over the page. Without Chromium it prints the page's address.
# Ctrl-C stops everything it started.
set -euo pipefail
bin=$(cd "${1:?usage: run-example.sh <folder of the programs>}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/sentamo-example.XXXXXX")
started=()
# Runs a program in the background in a session of its own, so that stopping it stops the
# programs it started too (the plug-ins, the browser's helpers), and Ctrl-C reaches only this
# script, which stops them in order.
run() {
    setsid "$@" &
    started+=($!)
}
stop() {
    trap - INT TERM EXIT
    # The last started first: the browser's session ends before Sentamo, Sentamo before the
    # recorder and the display.
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${started[i]}" 2>/dev/null || true
        wait "${started[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
    echo "stopped"
}
trap stop EXIT
trap 'exit 130' INT TERM

fail() {
    echo "$1" >&2
    exit 1
}

# Waits up to $2 seconds for the command $1 to succeed while the program $3 runs.
wait_for() {
    local deadline=$((SECONDS + $2))
    until eval "$1"; do
        kill -0 "$3" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

if [ -z "${DISPLAY:-}" ]; then
    # No display: a virtual one, so the plug-in has somewhere to draw.
    run Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" 2>/dev/null
    wait_for '[ -s "$work/display" ]' 30 "${started[-1]}" || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work/display")"
    echo "no display was set: started Xvfb on $DISPLAY"
fi
# The plug-in lays its window over the browser's with X11 calls.
export QT_QPA_PLATFORM=xcb

media="$bin/../ostrel-media"
[ -d "$media" ] || echo "making the simulated recorder's clips (once, about a minute)"
run "$bin/OstrelDevice" --media-cache "$media" >"$work/device"
wait_for 'grep -q "^READY" "$work/device"' 600 "${started[-1]}" ||
    fail "the simulated recorder did not start"
echo "simulated recorder of $bin/OstrelDevice.json on 127.0.0.1:36100 (control 36198, cloud 36199)"

run "$bin/Sentamo"
sentamo=${started[-1]}
# Sentamo's HTTP endpoint takes the first free port of 54455 to 54465.
http_port() {
    ss -Hltnp 2>/dev/null | awk -v pid="pid=$sentamo," '
        index($0, pid) { n = split($4, a, ":"); if (a[n] >= 54455 && a[n] <= 54465) print a[n] }'
}
wait_for '[ -n "$(http_port)" ]' 30 "$sentamo" ||
    fail "Sentamo did not start (does a copy of it run already?)"
url="http://127.0.0.1:$(http_port | head -n 1)/index.html"
echo "Sentamo runs from $bin"
echo "  logs: $bin/Log/{Tamo,Diy,Auto}, the plug-ins' in $bin/x64/Log/Plugin"

if command -v chromium >/dev/null; then
    run chromium --no-sandbox --test-type --disable-gpu --disable-background-networking \
        --disable-component-update --disable-sync --no-first-run --no-default-browser-check \
        --password-store=basic --ozone-platform=x11 --user-data-dir="$work/profile" \
        --window-position=0,0 --window-size=1280,800 --app="$url" >"$work/chromium" 2>&1
    echo "Chromium shows the example page $url"
else
    echo "open the example page $url in a browser on $DISPLAY"
fi
echo "Ctrl-C stops it."
wait "$sentamo"
