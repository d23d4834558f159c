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
source "$source_dir/tests/support/fuzzing.sh"
fuzz_arguments "$source_dir" "cramfs gif png zip" "$@"
fuzz_build "$source_dir" "$build_dir" "${targets[@]}"

# Seeds: small sound inputs of each kind.
seeds=$out/seeds
rm -rf "$seeds" && mkdir -p "$seeds"/{cramfs,gif,png,zip}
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

fuzz_run "$out" "$seconds" "$parallel" "${targets[@]}"
