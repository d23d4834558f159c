#!/usr/bin/env bash
# ExtractCramfsImage against the system's own cramfs extractor on the same 50 MB image:
# wall time (best of three, image in the page cache) and peak memory of each, and their ratio.
# The anchor is fsck.cramfs --extract where installed; Debian 12 has none, so there 7z from
# p7zip-full, which reads cramfs, stands in.
#
#   bench_cramfs_extract.sh [build folder (build)]
#
# CRAMFS_BENCH_ANCHOR=7z takes 7z even where fsck.cramfs is installed.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
ours=$build_dir/bench/bench_cramfs_extract
[ -x "$ours" ] || cmake --build "$build_dir" --target bench_cramfs_extract

fsck=
[ "${CRAMFS_BENCH_ANCHOR:-}" = 7z ] || fsck=$(PATH=$PATH:/usr/sbin:/sbin command -v fsck.cramfs || true)
needed=(time)
[ -n "$fsck" ] || needed+=(p7zip-full)
missing=()
for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$source_dir/bench/firmware/make_bench_tree.py" "$work/tree" 50
/usr/bin/python3 "$source_dir/tests/fixtures/firmware/make_cramfs.py" "$work/tree" "$work/image"
image_mb=$(awk "BEGIN { printf \"%.1f\", $(stat -c %s "$work/image") / 1048576 }")
tree_mb=$(du -sm "$work/tree" | cut -f1)
out=$work/out

# Runs the command three times, each into a fresh $out; prints "<best seconds> <peak KiB>".
measure() {
    local best="" peak=0 seconds kib
    for _ in 1 2 3; do
        rm -rf "$out"
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
        read -r seconds kib <"$work/time"
        if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$best $peak"
}

cat "$work/image" >/dev/null
read -r our_seconds our_kib < <(measure "$ours" "$work/image" "$out")
diff -r "$work/tree" "$out" >/dev/null || { echo "ExtractCramfsImage output differs"; exit 1; }
if [ -n "$fsck" ]; then
    anchor_name="fsck.cramfs --extract"
    read -r anchor_seconds anchor_kib < <(measure "$fsck" --extract="$out" "$work/image")
else
    anchor_name="7z x (p7zip-full, which reads cramfs)"
    read -r anchor_seconds anchor_kib < <(measure 7z x -bd -y -o"$out" "$work/image")
fi
diff -r "$work/tree" "$out" >/dev/null || { echo "$anchor_name output differs"; exit 1; }

echo "image: $image_mb MB cramfs of a $tree_mb MB tree"
printf '%-45s %6s s  peak %7s KiB\n' "ExtractCramfsImage" "$our_seconds" "$our_kib"
printf '%-45s %6s s  peak %7s KiB\n' "$anchor_name" "$anchor_seconds" "$anchor_kib"
awk "BEGIN { printf \"ratio (ExtractCramfsImage / anchor): time %.2f, peak memory %.2f\\n\", \\
    $our_seconds / ($anchor_seconds > 0 ? $anchor_seconds : 0.01), $our_kib / $anchor_kib }"
