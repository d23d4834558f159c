"""Wraps a raw H.264 or H.265 clip into device media blocks, a fuzz seed for the block readers.

    make_block_seeds.py <raw clip> <codec nibble: 2 H.264, 3 H.265> <output>

Each picture (the NAL units up to and including its slice) becomes a block: a key-frame block
with codec, rate 5, 64 x 48 and a time for pictures that start decoding, an other-frame block
for the rest, and an A-law audio block after every key frame.
"""
import re
import struct
import sys


def nal_units(data):
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", data)]
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        yield data[start:end].rstrip(b"\x00") if i + 1 < len(starts) else data[start:end]


def slice_kind(nal, codec):
    """None for a parameter set or other unit, else whether the slice is a key picture's."""
    header = nal[3]
    if codec == 2:
        kind = header & 0x1F
        return None if kind not in (1, 5) else kind == 5
    kind = (header >> 1) & 0x3F
    return None if kind > 21 else 16 <= kind <= 21


def pictures(data, codec):
    units = b""
    for nal in nal_units(data):
        units += b"\x00" + nal  # four-byte start codes
        key = slice_kind(nal, codec)
        if key is not None:
            yield key, units
            units = b""


def main():
    raw, codec, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(raw, "rb") as f:
        data = f.read()
    blocks = b""
    for key, payload in pictures(data, codec):
        if key:
            size = 64 | (48 << 12)
            blocks += b"\x00\x00\x01\xfc" + bytes([codec, 5]) + size.to_bytes(3, "little")
            blocks += struct.pack("<I", 1765000000) + len(payload).to_bytes(3, "little")
            blocks += payload
            blocks += b"\x00\x00\x01\xfa" + bytes([14, 8]) + struct.pack("<H", 16) + b"\xd5" * 16
        else:
            blocks += b"\x00\x00\x01\xfd" + len(payload).to_bytes(3, "little") + b"\x00"
            blocks += payload
    with open(output, "wb") as f:
        f.write(blocks)


if __name__ == "__main__":
    main()
