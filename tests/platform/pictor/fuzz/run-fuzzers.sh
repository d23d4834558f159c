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
source "$source_dir/tests/support/fuzzing.sh"
fuzz_arguments "$source_dir" "blockheader blockfile annexb container" "$@"
fuzz_build "$source_dir" "$build_dir" "${targets[@]}"

# Seeds: small sound media of each kind, made from one clip.
seeds=$out/seeds
rm -rf "$seeds" && mkdir -p "$seeds"/{blockheader,blockfile,annexb,container}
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

fuzz_run "$out" "$seconds" "$parallel" "${targets[@]}"
