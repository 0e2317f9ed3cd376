#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The demo phrase rendered by the aarch64 build (under the emulator) against the x86-64 build's.

usage: compare_render.py NATIVE_RENDER WORK_DIR EMULATOR... ARM64_RENDER

Both renderers play `--demo` into WORK_DIR. Fused multiply-adds (every aarch64 processor has them;
the x86-64 baseline does not) round a few results differently, far below the signal: the RMS of
the difference must stay 90 dB below the x86-64 render's RMS. Where a rounding moves a value across
a threshold (a quantiser step, a pulse edge) a sample differs by a whole step: those samples are
counted apart, as the voice reference test counts them, and must be fewer than one in a thousand.
"""

import math
import os
import subprocess
import sys
import wave

STEP_FLIP = 1.0e-4  # any difference above this is a value that crossed a threshold


def render(command, out):
    result = subprocess.run(command + ["--demo", "--out", out], capture_output=True, text=True, timeout=1700)
    sys.stdout.write(f"{os.path.basename(command[-1])}: {result.stdout.strip().splitlines()[-1] if result.stdout.strip() else ''}\n")
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} exited {result.returncode}:\n{result.stdout}{result.stderr}")


def samples(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 3 or w.getnchannels() != 2:
            sys.exit(f"{path}: expected 24-bit stereo")
        data = w.readframes(w.getnframes())
    scale = 1.0 / (1 << 23)
    return [int.from_bytes(data[i:i + 3], "little", signed=True) * scale for i in range(0, len(data), 3)]


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    native, work, arm64 = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not os.path.exists(native):
        sys.exit(f"{native} is missing: build the x86-64 programs first (scripts/build.sh)")
    os.makedirs(work, exist_ok=True)
    x86_wav, arm_wav = os.path.join(work, "demo-x86_64.wav"), os.path.join(work, "demo-aarch64.wav")
    render([native], x86_wav)
    render(arm64, arm_wav)

    want, got = samples(x86_wav), samples(arm_wav)
    if len(want) != len(got):
        sys.exit(f"the renders differ in length: {len(want)} and {len(got)} samples")

    signal = difference = 0.0
    flips = 0
    for w, g in zip(want, got):
        signal += w * w
        d = g - w
        if abs(d) > STEP_FLIP:
            flips += 1
        else:
            difference += d * d
    if signal <= 0.0:
        sys.exit("the x86-64 render is silent")
    db = 10.0 * math.log10(max(difference, 1e-30) / signal)
    print(f"difference {db:.1f} dB below the x86-64 render's RMS, {flips} of {len(want)} samples past a threshold")

    failures = 0
    if db >= -90.0:
        print("FAIL: the difference is not 90 dB below the signal")
        failures += 1
    if flips >= len(want) / 1000:
        print("FAIL: one sample in a thousand or more crossed a threshold")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
