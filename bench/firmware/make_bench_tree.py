#!/usr/bin/python3
"""Writes a firmware-like tree whose cramfs image is about IMAGE_MB megabytes.

    make_bench_tree.py FOLDER IMAGE_MB

Files of 1 KiB to 2 MiB in nested folders, half text-like (compresses well), half random
(does not), so the image is a realistic mix of page kinds.
"""

import os
import random
import sys


def main():
    folder, image_mb = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261214)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(500)]
    packed = 0
    number = 0
    while packed < image_mb * 1024 * 1024:
        size = int(rng.choice([1, 4, 16, 64, 256, 1024, 2048]) * 1024 * rng.uniform(0.5, 1.0))
        path = os.path.join(folder, "d%02d" % (number % 37), "s%d" % (number % 5))
        os.makedirs(path, exist_ok=True)
        if number % 2:
            content = rng.randbytes(size)
            packed += size
        else:
            text = bytearray()
            while len(text) < size:
                text += b" ".join(rng.choices(words, k=16)) + b"\n"
            content = bytes(text[:size])
            packed += size // 2
        with open(os.path.join(path, "f%05d.bin" % number), "wb") as out:
            out.write(content)
        number += 1


if __name__ == "__main__":
    main()
