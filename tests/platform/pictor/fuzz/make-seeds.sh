#!/usr/bin/env bash
# Makes the seed inputs of the block format's and the local-file readers' fuzz targets: small
# sound media of each kind, made from one clip, in OUT/<target>; other folders of OUT stay.
#
#   make-seeds.sh OUT
set -euo pipefail

seeds=$1
rm -rf "$seeds"/{blockheader,blockfile,annexb,container}
mkdir -p "$seeds"/{blockheader,blockfile,annexb,container}
media=$(mktemp -d)
trap 'rm -rf "$media"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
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
