#!/usr/bin/env bash
# Builds the fuzz targets of the device block format and the local-file readers with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, makes seed inputs with ffmpeg, and runs each
# target for a while. CI does not run this.
#
#   run-fuzzers.sh [seconds per target (600)] [target...]
#   targets: blockheader blockfile annexb container
#
# FUZZ_PARALLEL (default 2) targets run at once. Findings are left in build-fuzz/fuzz/findings;
# the script fails when there is any.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../../../.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(blockheader blockfile annexb container)
parallel=${FUZZ_PARALLEL:-2}
build_dir=$source_dir/build-fuzz
out=$build_dir/fuzz

# libFuzzer's runtime comes with Debian's compiler-rt package.
runtime="/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
if ! compgen -G "$runtime" >/dev/null; then
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
flags="$flags -fsanitize=fuzzer-no-link"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DPROJECT_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build_dir" -j3 --target "${targets[@]/#/fuzz_}"

# Seeds: small sound media of each kind, made from one clip.
seeds=$out/seeds
rm -rf "$seeds" && mkdir -p "$seeds"/{blockheader,blockfile,annexb,container} "$out/findings"
media=$seeds/media
mkdir -p "$media"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 6 -g 3 -bf 0 -c:v libx264 "$media/clip.h264"
ff -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 6 -g 3 -bf 0 -c:v libx265 \
    -x265-params log-level=none "$media/clip.h265"
ff -i "$media/clip.h264" -c copy "$seeds/container/clip.avi"
ff -i "$media/clip.h265" -c copy "$seeds/container/clip.mp4"
ff -i "$media/clip.h264" -c copy -f mov "$seeds/container/clip.mov"
# The raw seeds start with the byte that picks their codec.
{ printf '\x00'; cat "$media/clip.h264"; } >"$seeds/annexb/h264"
{ printf '\x01'; cat "$media/clip.h265"; } >"$seeds/annexb/h265"
blocks=$(dirname "$0")/make_block_seeds.py
/usr/bin/python3 "$blocks" "$media/clip.h264" 2 "$seeds/blockfile/h264.h265x"
/usr/bin/python3 "$blocks" "$media/clip.h265" 3 "$seeds/blockfile/h265.h265x"
cp "$seeds"/blockfile/* "$seeds/blockheader/"
rm -rf "$media"

# One target: its corpus grows in build-fuzz/fuzz/corpus, what it finds goes to findings.
run_target() {
    local target=$1
    mkdir -p "$out/corpus/$target"
    echo "fuzzing $target for $seconds s"
    "$out/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/findings/$target-" \
        "$out/corpus/$target" "$seeds/$target" >"$out/$target.log" 2>&1
}
export -f run_target
export out seeds seconds
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_target {}' || status=1

for target in "${targets[@]}"; do
    grep -E 'DONE|ERROR|SUMMARY' "$out/$target.log" | sed "s/^/$target: /" || true
done
if compgen -G "$out/findings/*" >/dev/null; then
    echo "findings:" && ls "$out/findings"
    status=1
fi
exit $status
