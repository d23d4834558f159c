#!/usr/bin/env bash
# Serves a 10 KiB and a 2 MiB file with Sentamo's hand-made server and with nginx from the same
# folder in one run, loads each with wrk and prints requests per second side by side with their
# ratios. nginx is measured as it is (keeping connections open) and with "keepalive_timeout 0",
# where it closes each connection after its answer as Sentamo does: that one is like with like.
# Runs in a private network namespace so that Sentamo's fixed ports meet nobody else's.
#   http_bench.sh <path to Sentamo> [seconds per run, default 5]
set -euo pipefail

sentamo_program=$(readlink -f "$1")
seconds=${2:-5}

if [ -z "${HTTP_BENCH_ISOLATED:-}" ]; then
    flags=-n
    [ "$(id -u)" -eq 0 ] || flags=-rn
    exec env HTTP_BENCH_ISOLATED=1 unshare $flags -- bash -c 'ip link set lo up && exec "$0" "$@"' \
        "$0" "$sentamo_program" "$seconds"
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

# Sentamo serves <folder above the program>/Web.
mkdir -p "$work/app" "$work/Web" "$work/runtime" "$work/nginx"
chmod 755 "$work" # nginx workers run as another user
chmod 700 "$work/runtime"
cp "$sentamo_program" "$work/app/Sentamo"
head -c 10240 /dev/urandom > "$work/Web/small.bin"
head -c 2097152 /dev/urandom > "$work/Web/large.bin"

(cd "$work/app" && exec env XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen ./Sentamo >"$work/sentamo.log" 2>&1) &
sentamo_pid=$!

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

for url in http://127.0.0.1:54455/small.bin http://127.0.0.1:18080/small.bin \
    http://127.0.0.1:18081/small.bin; do
    for _ in $(seq 100); do
        curl -sf -o /dev/null "$url" && break
        sleep 0.1
    done
    curl -sf -o /dev/null "$url" || { echo "no answer from $url" >&2; exit 1; }
done

requests_per_second() {
    wrk -t1 -c4 -d"${seconds}s" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}

printf '%-8s %14s %14s %8s %16s %8s\n' file "Sentamo req/s" "nginx req/s" ratio \
    "nginx closing" ratio
for file in small.bin large.bin; do
    ours=$(requests_per_second "http://127.0.0.1:54455/$file")
    theirs=$(requests_per_second "http://127.0.0.1:18080/$file")
    closing=$(requests_per_second "http://127.0.0.1:18081/$file")
    label=$([ "$file" = small.bin ] && echo 10KiB || echo 2MiB)
    awk -v f="$label" -v a="$ours" -v b="$theirs" -v c="$closing" \
        'BEGIN { printf "%-8s %14.1f %14.1f %8.3f %16.1f %8.3f\n", f, a, b, (b > 0 ? a / b : 0),
                 c, (c > 0 ? a / c : 0) }'
done
