#!/usr/bin/env bash
# Serves a 10 KiB and a 2 MiB file with Sentamo's hand-made server and with nginx from the same
# folder in one run, loads each with wrk and prints requests per second side by side with their
# ratios. nginx is measured as it is (keeping connections open) and with "keepalive_timeout 0",
# where it closes each connection after its answer as Sentamo does: that one is like with like.
# With a second program (an earlier build, say), both are measured in turn, round after round,
# and each file's line gives the median of each and their ratio.
# Runs in a private network namespace so that Sentamo's fixed ports meet nobody else's.
#   http_bench.sh <path to Sentamo> [<path to another Sentamo>] [seconds per run, default 5]
set -euo pipefail

programs=("$(readlink -f "$1")")
shift
if [ $# -gt 0 ] && [ -x "$1" ]; then
    programs+=("$(readlink -f "$1")")
    shift
fi
seconds=${1:-5}
# Rounds of the two programs in turn, so that both meet the same load on the machine.
rounds=$([ "${#programs[@]}" -gt 1 ] && echo 5 || echo 1)

if [ -z "${HTTP_BENCH_ISOLATED:-}" ]; then
    flags=-n
    [ "$(id -u)" -eq 0 ] || flags=-rn
    exec env HTTP_BENCH_ISOLATED=1 unshare $flags -- bash -c 'ip link set lo up && exec "$0" "$@"' \
        "$0" "${programs[@]}" "$seconds"
fi

work=$(mktemp -d)
sentamo_pid=
nginx_pid=
cleanup() {
    for pid in $sentamo_pid $nginx_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/Web" "$work/nginx"
chmod 755 "$work" # nginx workers run as another user
head -c 10240 /dev/urandom > "$work/Web/small.bin"
head -c 2097152 /dev/urandom > "$work/Web/large.bin"

# Sentamo serves <folder above the program>/Web.
for index in "${!programs[@]}"; do
    mkdir -p "$work/$index/app" "$work/$index/runtime"
    chmod 700 "$work/$index/runtime"
    cp "${programs[$index]}" "$work/$index/app/Sentamo"
    cp -r "$work/Web" "$work/$index/Web"
done

wait_for_answer() {
    for _ in $(seq 100); do
        curl -sf -o /dev/null "$1" && return
        sleep 0.1
    done
    curl -sf -o /dev/null "$1" || { echo "no answer from $1" >&2; exit 1; }
}

# Only one Sentamo at a time holds the fixed ports.
start_sentamo() {
    (cd "$work/$1/app" && exec env XDG_RUNTIME_DIR="$work/$1/runtime" TMPDIR="$work/$1/runtime" \
        QT_QPA_PLATFORM=offscreen ./Sentamo >>"$work/$1/sentamo.log" 2>&1) &
    sentamo_pid=$!
    wait_for_answer http://127.0.0.1:54455/small.bin
}

stop_sentamo() {
    kill "$sentamo_pid"
    wait "$sentamo_pid" 2>/dev/null || true
    sentamo_pid=
}

# One worker, as Sentamo serves one request at a time.
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:18080;
        root $work/Web;
    }
    server {
        listen 127.0.0.1:18081;
        keepalive_timeout 0;
        root $work/Web;
    }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

for url in http://127.0.0.1:18080/small.bin http://127.0.0.1:18081/small.bin; do
    wait_for_answer "$url"
done

requests_per_second() {
    wrk -t1 -c4 -d"${seconds}s" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}

# The median of the numbers on standard input.
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for round in $(seq "$rounds"); do
    for index in "${!programs[@]}"; do
        start_sentamo "$index"
        for file in small.bin large.bin; do
            requests_per_second "http://127.0.0.1:54455/$file" >>"$work/$index.$file"
        done
        stop_sentamo
    done
    for file in small.bin large.bin; do
        requests_per_second "http://127.0.0.1:18080/$file" >>"$work/nginx.$file"
        requests_per_second "http://127.0.0.1:18081/$file" >>"$work/closing.$file"
    done
done

if [ "${#programs[@]}" -gt 1 ]; then
    printf '%-8s %14s %14s %8s %14s %8s %16s %8s\n' file "Sentamo req/s" "other req/s" ratio \
        "nginx req/s" ratio "nginx closing" ratio
else
    printf '%-8s %14s %14s %8s %16s %8s\n' file "Sentamo req/s" "nginx req/s" ratio \
        "nginx closing" ratio
fi
for file in small.bin large.bin; do
    ours=$(median <"$work/0.$file")
    theirs=$(median <"$work/nginx.$file")
    closing=$(median <"$work/closing.$file")
    label=$([ "$file" = small.bin ] && echo 10KiB || echo 2MiB)
    if [ "${#programs[@]}" -gt 1 ]; then
        other=$(median <"$work/1.$file")
        awk -v f="$label" -v a="$ours" -v o="$other" -v b="$theirs" -v c="$closing" \
            'BEGIN { printf "%-8s %14.1f %14.1f %8.3f %14.1f %8.3f %16.1f %8.3f\n", f, a, o,
                     (o > 0 ? a / o : 0), b, (b > 0 ? a / b : 0), c, (c > 0 ? a / c : 0) }'
    else
        awk -v f="$label" -v a="$ours" -v b="$theirs" -v c="$closing" \
            'BEGIN { printf "%-8s %14.1f %14.1f %8.3f %16.1f %8.3f\n", f, a, b,
                     (b > 0 ? a / b : 0), c, (c > 0 ? a / c : 0) }'
    fi
done
