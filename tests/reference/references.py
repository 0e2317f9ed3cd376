#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Short reference renders of version 1.0.1, and the check that the engine still sounds like them.

usage: references.py make  SURLA_RENDER OUT_DIR
       references.py check SURLA_RENDER REFERENCE_DIR WORK_DIR

`make` renders every case of the table below with the given surla-render and keeps its first
seconds as a 24-bit FLAC file in OUT_DIR. The files in tests/reference/renders were made once,
from version 1.0.1, with

    tests/reference/references.py make build/tools/surla-render tests/reference/renders

`check` renders the same cases with another surla-render (32-bit float) and compares each with its
reference: the RMS of the difference must stay 90 dB below the reference's RMS. A rounding that
moves a value across a threshold (a quantiser step, a pulse edge) makes a sample differ by a whole
step: those samples are counted apart and must be fewer than one in a thousand.
"""

import math
import os
import struct
import subprocess
import sys

import numpy as np
import soundfile

STEP_FLIP = 1.0e-4  # a difference above this is a value that crossed a threshold
LIMIT_DB = -90.0

def phrase_midi():
    """A chord, then an arpeggio that takes more voices than there are (one is stolen), all
    released at 0.3 s: a type-0 file at 960 ticks a second."""
    notes = [(48, 100, 0.0), (60, 90, 0.0), (64, 80, 0.0), (67, 110, 0.0)]
    notes += [(72 + 2 * k, 60 + 8 * k, 0.06 + 0.04 * k) for k in range(6)]
    events = [(round(t * 960), bytes([0x90, n, v])) for n, v, t in notes]
    events += [(round(0.3 * 960), bytes([0x80, n, 0])) for n, _, _ in notes]
    events.sort(key=lambda e: e[0])

    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)

    track, now = b"", 0
    track += vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")  # 120 bpm: 480 ticks a beat
    for tick, message in events:
        track += vlq(tick - now) + message
        now = tick
    track += vlq(0) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


def cases(renderer):
    """name, surla-render arguments (besides --out), seconds kept."""
    patches = subprocess.run([renderer, "--list-patches"], capture_output=True, text=True, check=True).stdout
    table = []
    for k, patch in enumerate(patches.splitlines()):
        table.append((f"factory-{k + 1:02d}", ["--midi", "{phrase}", "--patch", patch, "--tail", "0.2"], 0.45))
    for rate, block in ((22050, 64), (44100, 37), (96000, 512), (192000, 1024)):
        table.append((f"demo-{rate}", ["--demo", "--rate", str(rate), "--block", str(block), "--tail", "0"], 0.4))
    for seed, rate, block in ((1, 22050, 1), (2, 32000, 7), (3, 48000, 256), (4, 88200, 333),
                              (5, 96000, 128), (6, 176400, 1024), (7, 192000, 64), (8, 48000, 4096)):
        table.append((f"random-{seed}-{rate}",
                      ["--midi", "{phrase}", "--random", str(seed), "--rate", str(rate), "--block", str(block),
                       "--tail", "0.2"], 0.45 if rate <= 96000 else 0.3))
    return table


def render(renderer, args, out, phrase, floating):
    command = [renderer] + [a.replace("{phrase}", phrase) for a in args] + ["--out", out]
    if floating:
        command.append("--float")
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    audio, rate = soundfile.read(out, dtype="float64", always_2d=True)
    return audio, rate


def make(renderer, folder):
    os.makedirs(folder, exist_ok=True)
    phrase = os.path.join(folder, "phrase.mid")
    with open(phrase, "wb") as f:
        f.write(phrase_midi())
    for name, args, seconds in cases(renderer):
        wav = os.path.join(folder, name + ".wav")
        audio, rate = render(renderer, args, wav, phrase, floating=False)
        os.remove(wav)
        frames = int(round(seconds * rate))
        soundfile.write(os.path.join(folder, name + ".flac"), audio[:frames], rate, subtype="PCM_24")
        print(f"{name}: {frames} frames at {rate} Hz")
    os.remove(phrase)


def check(renderer, references, work):
    os.makedirs(work, exist_ok=True)
    phrase = os.path.join(work, "phrase.mid")
    with open(phrase, "wb") as f:
        f.write(phrase_midi())
    failures = 0
    worst = -math.inf
    table = cases(renderer)
    for name, args, _ in table:
        want, want_rate = soundfile.read(os.path.join(references, name + ".flac"), dtype="float64", always_2d=True)
        got, rate = render(renderer, args, os.path.join(work, name + ".wav"), phrase, floating=True)
        if rate != want_rate or len(got) < len(want):
            print(f"{name}: FAIL: {len(got)} frames at {rate} Hz for a reference of {len(want)} at {want_rate}")
            failures += 1
            continue
        difference = got[: len(want)] - want
        flips = np.abs(difference) > STEP_FLIP
        signal = float(np.sum(want * want))
        rest = float(np.sum(np.where(flips, 0.0, difference) ** 2))
        db = 10.0 * math.log10(max(rest, 1e-30) / signal) if signal > 0.0 else math.inf
        worst = max(worst, db)
        verdict = "ok"
        if db >= LIMIT_DB or int(flips.sum()) >= flips.size / 1000:
            verdict = "FAIL"
            failures += 1
        print(f"{name}: {verdict}: difference {db:.1f} dB below the reference, "
              f"{int(flips.sum())} of {flips.size} samples past a threshold, "
              f"largest {float(np.max(np.abs(difference))):.2e}")
    print(f"worst difference {worst:.1f} dB; {failures} of {len(table)} renders failed")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3], sys.argv[4])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
