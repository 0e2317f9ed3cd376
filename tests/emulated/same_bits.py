#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The same render on other processors, played by qemu's user-mode emulators, against this
machine's: in the exact mode the files must be the same to the bit everywhere.

usage: same_bits.py WORK_DIR NATIVE_RENDER [--exact-only] [--default-agrees NAME]... NAME=COMMAND...

NATIVE_RENDER is this machine's surla-render; each NAME=COMMAND is a processor and the command that
runs a surla-render as that processor (an emulator and its options, then the program; words split
on spaces). Each renders a short phrase (a chord, an arpeggio that steals voices, a release) at
three rates into WORK_DIR, as 32-bit floats, in the exact mode and in the default one. Every exact
render must equal this machine's to the bit. The default mode's reverb uses FFTW's transforms,
which choose their own code by processor: --default-agrees names the processors whose default
renders must equal this machine's too; the others' are printed. --exact-only leaves the default
mode out.
"""

import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference"))
from references import phrase_midi  # noqa: E402

RENDERS = [("22050", "64"), ("48000", "256"), ("96000", "37")]


def render(command, work, name, mode, rate, block, phrase):
    out = os.path.join(work, f"{name}-{mode}-{rate}.wav")
    arguments = ["--midi", phrase, "--tail", "0.3", "--rate", rate, "--block", block, "--float", "--out", out]
    if mode == "exact":
        arguments.append("--exact")
    result = subprocess.run(command + arguments, capture_output=True, text=True, timeout=1200)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command + arguments)} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    with open(out, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    work, native = args[0], args[1]
    agrees, processors = set(), []
    modes = ("exact", "default")
    rest = args[2:]
    while rest:
        if rest[0] == "--exact-only":
            modes = ("exact",)
            rest = rest[1:]
        elif rest[0] == "--default-agrees":
            agrees.add(rest[1])
            rest = rest[2:]
        else:
            name, _, command = rest[0].partition("=")
            processors.append((name, command.split()))
            rest = rest[1:]

    os.makedirs(work, exist_ok=True)
    phrase = os.path.join(work, "phrase.mid")
    with open(phrase, "wb") as f:
        f.write(phrase_midi())

    failures = 0
    for rate, block in RENDERS:
        want = {mode: render([native], work, "native", mode, rate, block, phrase) for mode in modes}
        print(f"{rate} Hz: native " + ", ".join(f"{mode} {want[mode][:16]}" for mode in modes))
        for name, command in processors:
            for mode in modes:
                got = render(command, work, name, mode, rate, block, phrase)
                must = mode == "exact" or name in agrees
                same = got == want[mode]
                verdict = "same" if same else ("DIFFERS" if must else "differs (allowed)")
                print(f"{rate} Hz: {name} {mode} {got[:16]}: {verdict}")
                failures += must and not same
    print(f"{failures} renders differ where they must not")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
