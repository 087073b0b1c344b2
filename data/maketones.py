#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the flash tool's sounds as short WAV tones (16-bit mono, 22050 Hz).

    maketones.py OUTDIR

reset.wav: two short beeps (a hand is needed), error.wav: a falling pair of low tones,
success.wav: a rising three-note chime. The bytes are the same on every run.
"""
import math
import os
import struct
import sys
import wave

RATE = 22050


def tone(freq, ms, volume=0.45):
    n = int(RATE * ms / 1000)
    fade = min(n // 4, int(RATE * 0.01))  # 10 ms edges, so the speaker does not click
    out = []
    for i in range(n):
        edge = min(1.0, i / fade, (n - 1 - i) / fade) if fade else 1.0
        out.append(volume * edge * math.sin(2 * math.pi * freq * i / RATE))
    return out


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


SOUNDS = {
    "reset.wav": tone(880, 120) + silence(80) + tone(880, 120),
    "error.wav": tone(440, 180) + silence(30) + tone(294, 320),
    "success.wav": tone(523, 110) + tone(659, 110) + tone(784, 260),
}


def write(path, samples):
    frames = b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples)
    tmp = path + ".part"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: maketones.py OUTDIR")
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, samples in SOUNDS.items():
        write(os.path.join(sys.argv[1], name), samples)


if __name__ == "__main__":
    main()
