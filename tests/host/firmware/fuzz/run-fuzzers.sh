#!/usr/bin/env bash
# Builds the firmware fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# makes seed inputs, and runs each target for a while. CI does not run this.
#
#   run-fuzzers.sh [seconds per target (600)] [target...]   targets: cramfs gif png zip
#
# FUZZ_PARALLEL (default 2) targets run at once. Findings are left in build-fuzz/fuzz/findings;
# the script fails when there is any.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../../../.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(cramfs gif png zip)
parallel=${FUZZ_PARALLEL:-2}
build_dir=$source_dir/build-fuzz
out=$build_dir/fuzz

# libFuzzer's runtime comes with Debian's compiler-rt package.
if ! compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
flags="$flags -fsanitize=fuzzer-no-link"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DPROJECT_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}"

# Seeds: small sound inputs of each kind.
seeds=$out/seeds
rm -rf "$seeds" && mkdir -p "$seeds"/{cramfs,gif,png,zip} "$out/findings"
tree=$seeds/tree
mkdir -p "$tree/etc/init" "$tree/empty"
printf 'name=device\n' >"$tree/etc/config.txt"
head -c 5000 /dev/zero >"$tree/etc/zeros"
seq 1 2000 >"$tree/etc/init/numbers"
ln -s config.txt "$tree/etc/link"
maker=$source_dir/tests/fixtures/firmware/make_cramfs.py
/usr/bin/python3 "$maker" "$tree" "$seeds/cramfs/plain.img"
/usr/bin/python3 "$maker" --pad --holes "$tree" "$seeds/cramfs/pad-holes.img"
/usr/bin/python3 "$maker" --version1 "$tree" "$seeds/cramfs/version1.img"
zipper=$source_dir/tests/fixtures/firmware/make_zip.py
/usr/bin/python3 "$zipper" "$seeds/zip/tree.zip" "dir/" "dir/a.txt" "b/c/d.txt=text" \
    "rootfs.img=$(head -c 200 "$seeds/cramfs/plain.img" | base64 -w0)"
/usr/bin/python3 "$zipper" --stored "$seeds/zip/stored.zip" "etc/" "etc/config.txt=name=device"
convert=/usr/bin/convert
$convert -size 5x4 xc:red "$seeds/gif/red.gif"
$convert -size 9x17 gradient:red-blue -interlace GIF "$seeds/gif/interlaced.gif"
$convert -delay 10 -size 6x6 xc:red xc:blue -loop 0 "$seeds/gif/animated.gif"
$convert -size 6x6 xc:red -transparent red "$seeds/gif/transparent.gif"
$convert -size 7x3 xc:white "$seeds/png/white.png"
rm -rf "$tree"

status=0
running=0
for target in "${targets[@]}"; do
    corpus=$out/corpus/$target
    mkdir -p "$corpus"
    echo "fuzzing $target for $seconds s"
    "$out/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/findings/$target-" \
        "$corpus" "$seeds/$target" >"$out/$target.log" 2>&1 &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done

for target in "${targets[@]}"; do
    echo "== $target: $(grep -E '^stat::number_of_executed_units' "$out/$target.log" || true)"
    grep -E 'ERROR|SUMMARY|Done [0-9]+ runs' "$out/$target.log" || true
done
if compgen -G "$out/findings/*" >/dev/null; then
    echo "findings:" && ls "$out/findings"
    status=1
fi
exit $status
