#!/usr/bin/env bash
# Makes the seed inputs of the firmware fuzz targets: small sound inputs of each kind, in
# OUT/<target>; other folders of OUT stay.
#
#   make-seeds.sh OUT
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../../../.." && pwd)
seeds=$1
rm -rf "$seeds"/{cramfs,gif,png,zip}
mkdir -p "$seeds"/{cramfs,gif,png,zip}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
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
