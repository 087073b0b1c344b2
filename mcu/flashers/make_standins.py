#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the stand-in flasher programs of this folder.

The real flasher programs are MCU machine code that is not part of this
source tree. The stand-ins have the same lengths (and, for the 467 and 465
programs, the same 16-bit byte sums) so that the boot-ROM path can be built,
tested and run against the virtual board. They are NOT executable code.

Run from anywhere: python3 make_standins.py [output folder]
The output is deterministic; rerunning it leaves the committed files unchanged.
"""

import os
import sys

# name, length, 16-bit sum (None: no sum is checked by the boot ROM)
PROGRAMS = [
    ("467", 924, 0xA09E),
    ("465", 940, 0xA677),
    ("272", 836, None),
    ("355", 864, None),
    ("662", 944, None),
]


def marker(name):
    return ("QUORFLASH STAND-IN FLASHER %s - NOT MCU CODE - DO NOT RUN\0" % name).encode("ascii")


def lcg_bytes(seed, count):
    out = bytearray()
    x = seed & 0xFFFFFFFF
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return out


def make(name, length, wanted_sum):
    head = marker(name)
    if wanted_sum is None:
        return bytes(head + lcg_bytes(int(name), length - len(head)))
    # The last two bytes bring the sum to the wanted value; the first seed
    # whose body leaves a gap they can close (0..510) is taken.
    seed = int(name)
    while True:
        body = head + lcg_bytes(seed, length - len(head) - 2)
        gap = (wanted_sum - sum(body)) & 0xFFFF
        if gap <= 510:
            tail = bytes([min(gap, 255), gap - min(gap, 255)])
            data = bytes(body + tail)
            assert len(data) == length and sum(data) & 0xFFFF == wanted_sum
            return data
        seed += 1


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, length, wanted_sum in PROGRAMS:
        path = os.path.join(out, "standin-flasher-%s.bin" % name)
        with open(path, "wb") as f:
            f.write(make(name, length, wanted_sum))
        print("%s: %d bytes" % (path, length))


if __name__ == "__main__":
    main()
