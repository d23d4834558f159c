#!/usr/bin/env bash
# Installs what is missing, builds, and runs Sentamo from build/bin until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build

bin=$PWD/build/bin
pids=()
stop() {
    trap - INT TERM EXIT
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    echo "stopped"
}
trap stop INT TERM EXIT

if [ -z "${DISPLAY:-}" ]; then
    # No display: start a virtual one so the plug-in has somewhere to draw.
    exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
    pids+=($!)
    read -r display <&3
    export DISPLAY=":$display"
    echo "no display was set: started Xvfb on $DISPLAY"
fi

# Simulated devices for the plug-in to log in to (clips are made once, then cached).
"$bin/OstrelDevice" --media-cache "$PWD/build/ostrel-media" &
pids+=($!)
echo "simulated devices of $bin/OstrelDevice.json (control: 127.0.0.1:36198, cloud: 127.0.0.1:36199)"

"$bin/Sentamo" &
pids+=($!)
echo "Sentamo runs from $bin"
echo "  browser web-socket endpoint: ws://127.0.0.1:54466 (or the next free port up to 54475)"
echo "  HTTP and web-socket endpoint: http://127.0.0.1:54455 (or the next free port up to 54465)"
echo "  logs: $bin/Log/{Tamo,Diy,Auto}, the plug-ins' in $bin/x64/Log/Plugin"
echo "Ctrl-C stops it."
wait "${pids[-1]}"
