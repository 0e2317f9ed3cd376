# SPDX-License-Identifier: AGPL-3.0-or-later
"""Shared fixtures of the Python tests: the surla-render binary, MIDI files written with mido, and
renders read back from the files the tool writes.

Run from ctest (which sets PYTHONPATH to build/python and SURLA_RENDER), or by hand:

    PYTHONPATH=build/python /usr/bin/python3 -m pytest python/tests
"""

import csv
import os
import subprocess

import mido
import numpy as np
import pytest
import soundfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

TICKS_PER_BEAT = 480
SECONDS_PER_TICK = 0.5 / TICKS_PER_BEAT  # at the default 120 beats a minute


@pytest.fixture(scope="session")
def surla_render():
    path = os.path.abspath(os.environ.get("SURLA_RENDER") or os.path.join(REPO, "build", "tools", "surla-render"))
    assert os.access(path, os.X_OK), "no surla-render at %s: build it, or set SURLA_RENDER" % path
    return path


def write_midi(path, notes):
    """A one-track Standard MIDI File of notes (start tick, length in ticks, note, velocity) at 120
    beats a minute on channel 1."""
    events = []
    for start, length, note, velocity in notes:
        events.append((start, 1, mido.Message("note_on", note=note, velocity=velocity)))
        events.append((start + length, 0, mido.Message("note_off", note=note, velocity=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    track = mido.MidiTrack()
    now = 0
    for tick, _, message in events:
        track.append(message.copy(time=tick - now))
        now = tick
    midi = mido.MidiFile(ticks_per_beat=TICKS_PER_BEAT)
    midi.tracks.append(track)
    midi.save(path)
    return path


def note_tuples(notes):
    """The same notes as render's note tuples, in seconds."""
    return [(note, velocity, start * SECONDS_PER_TICK, length * SECONDS_PER_TICK)
            for start, length, note, velocity in notes]


def tool_render(surla_render, folder, args):
    """Runs surla-render in the folder with 32-bit float output; the samples as a (2, n) float32 array."""
    out = os.path.join(folder, "tool.wav")
    result = subprocess.run([surla_render, "--float", "--out", out] + args, cwd=folder, capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    audio, rate = soundfile.read(out, dtype="float32", always_2d=True)
    return np.ascontiguousarray(audio.T), rate


def tree(folder):
    """Every file below the folder, hidden ones too, with its bytes, by path relative to it."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def table(folder):
    """The rows of a dataset's renders.csv, as dicts."""
    with open(os.path.join(folder, "renders.csv"), newline="") as f:
        return list(csv.DictReader(f))
