# SPDX-License-Identifier: AGPL-3.0-or-later
"""The forms events take, and the clear refusal of events that cannot be played."""

import math
import os

import mido
import numpy as np
import pytest

import surla
from conftest import write_midi

NOTES = [(60, 100, 0.0, 0.25), (64, 90, 0.125, 0.25)]


@pytest.fixture(scope="module")
def synth():
    return surla.Synth(22050, 128, 3)


@pytest.fixture(scope="module")
def expected(synth):
    return synth.render(NOTES, 0.5)


def _on(note, velocity):
    return mido.Message("note_on", note=note, velocity=velocity)


def _off(note):
    return mido.Message("note_off", note=note, velocity=0)


# Every form of the two notes above, each to give the very same samples.
FORMS = [
    ("timed bytes", [(0.0, b"\x90\x3c\x64"), (0.125, bytes([0x90, 64, 90])), (0.25, b"\x80\x3c\x00"),
                     (0.375, bytearray(b"\x80\x40\x00"))]),
    ("timed byte lists, out of order", [(0.375, [0x80, 64, 0]), (0.125, [0x90, 64, 90]), (0.0, (0x90, 60, 100)),
                                        (0.25, [0x80, 60, 0])]),
    ("timed mido messages", [(0.0, _on(60, 100)), (0.125, _on(64, 90)), (0.25, _off(60)), (0.375, _off(64))]),
    ("mido messages timed by .time", [_on(60, 100).copy(time=0), mido.MetaMessage("marker", text="x", time=0.125),
                                      _on(64, 90), _off(60).copy(time=0.125), _off(64).copy(time=0.125)]),
    ("notes and messages mixed", [(60, 100, 0.0, 0.25), (0.125, b"\x90\x40\x5a"), (0.375, _off(64))]),
    ("a generator of numpy numbers", ((np.int64(n), np.int32(v), np.float32(s), np.float64(d)) for n, v, s, d in NOTES)),
]


@pytest.mark.parametrize("form", FORMS, ids=[f[0] for f in FORMS])
def test_every_form_of_the_same_events_gives_the_same_samples(form, synth, expected):
    np.testing.assert_array_equal(synth.render(form[1], 0.5), expected)


def test_a_midi_file_as_a_path_or_mido_file_plays_as_the_same_notes(synth, tmp_path):
    path = write_midi(os.path.join(str(tmp_path), "two.mid"), [(0, 480, 60, 100), (240, 480, 64, 90)])
    audio = synth.render(path, 0.5)
    np.testing.assert_array_equal(audio, synth.render([(60, 100, 0.0, 0.5), (64, 90, 0.25, 0.5)], 0.5))
    from pathlib import Path

    np.testing.assert_array_equal(synth.render(Path(path), 0.5), audio)
    np.testing.assert_array_equal(synth.render(mido.MidiFile(path), 0.5), audio)


def _files(folder):
    text = os.path.join(folder, "text.mid")
    with open(text, "w") as f:
        f.write("not a MIDI file\n")
    empty = os.path.join(folder, "empty.mid")
    midi = mido.MidiFile()
    midi.tracks.append(mido.MidiTrack([mido.MetaMessage("track_name", name="silent")]))
    midi.save(empty)
    return {"missing": os.path.join(folder, "missing.mid"), "folder": folder, "text": text, "empty": empty}


# (name, events or a file key, seconds, tail, exception, words in its message)
BAD = [
    ("missing file", "missing", 1.0, None, FileNotFoundError, "missing.mid"),
    ("a folder", "folder", 1.0, None, IsADirectoryError, ""),
    ("not a MIDI file", "text", 1.0, None, ValueError, "is not a Standard MIDI File"),
    ("a MIDI file without events", "empty", 1.0, None, ValueError, "no notes"),
    ("note above 127", [(128, 100, 0.0, 1.0)], 1.0, None, ValueError, "the note must be 0 to 127, not 128"),
    ("negative note", [(-1, 100, 0.0, 1.0)], 1.0, None, ValueError, "the note must be 0 to 127"),
    ("fractional note", [(60.5, 100, 0.0, 1.0)], 1.0, None, TypeError, "whole number"),
    ("velocity 0", [(60, 0, 0.0, 1.0)], 1.0, None, ValueError, "velocity must be 1 to 127"),
    ("velocity 128", [(60, 128, 0.0, 1.0)], 1.0, None, ValueError, "velocity must be 1 to 127"),
    ("negative start", [(60, 100, -0.5, 1.0)], 1.0, None, ValueError, "start must be a finite number"),
    ("start not a number", [(60, 100, math.nan, 1.0)], 1.0, None, ValueError, "start must be a finite number"),
    ("infinite start", [(60, 100, math.inf, 1.0)], 1.0, None, ValueError, "start must be a finite number"),
    ("negative duration", [(60, 100, 0.0, -1.0)], 1.0, None, ValueError, "duration must be a finite number"),
    ("zero duration", [(60, 100, 0.0, 0.0)], 1.0, None, ValueError, "duration must be more than 0"),
    ("infinite duration", [(60, 100, 0.0, math.inf)], 1.0, None, ValueError, "duration must be a finite"),
    ("negative message time", [(-1e-9, b"\x90\x3c\x64")], 1.0, None, ValueError, "time must be a finite number"),
    ("negative mido .time", [_on(60, 100).copy(time=-1)], 1.0, None, ValueError, "must be a finite number"),
    ("message cut short", [(0.0, b"\x90\x3c")], 1.0, None, ValueError, "has 2 bytes; a message starting with 0x90 has 3"),
    ("message without status", [(0.0, b"\x3c\x64")], 1.0, None, ValueError, "does not start with a status byte"),
    ("status byte among the data", [(0.0, b"\x90\x3c\x90")], 1.0, None, ValueError, "where a data byte"),
    ("meta event", [(0.0, b"\xff\x2f\x00")], 1.0, None, ValueError, "meta event"),
    ("unterminated system exclusive", [(0.0, b"\xf0\x01\x02")], 1.0, None, ValueError, "does not end with 0xf7"),
    ("empty message", [(0.0, b"")], 1.0, None, ValueError, "is empty"),
    ("byte above 255", [(0.0, [0x90, 60, 300])], 1.0, None, ValueError, "a MIDI byte must be 0 to 255"),
    ("three items", [(60, 100, 0.0)], 1.0, None, ValueError, "has 3 items"),
    ("a string among events", ["C4"], 1.0, None, TypeError, "event 0 must be a note tuple"),
    ("bytes as events", b"\x90\x3c\x64", 1.0, None, TypeError, "not bytes"),
    ("a number as events", 5, 1.0, None, TypeError, "not int"),
    ("mido .time mixed with absolute times", [_on(60, 100), (0.5, b"\x80\x3c\x00")], 1.0, None, ValueError,
     "cannot be mixed"),
    ("negative length", NOTES, -1.0, None, ValueError, "seconds must be a finite number of seconds, 0 or more"),
    ("length not a number", NOTES, math.nan, None, ValueError, "seconds must be a finite number"),
    ("too long", NOTES, surla.MAX_RENDER_SECONDS + 1, None, ValueError, "more than the limit"),
    ("tail past the limit", NOTES, surla.MAX_RENDER_SECONDS - 1, 2.0, ValueError, "more than the limit"),
    ("negative tail", NOTES, 1.0, -1.0, ValueError, "the tail's limit must be"),
    ("nothing at all", [], None, False, ValueError, "nothing to render"),
]


@pytest.mark.parametrize("case", BAD, ids=[c[0] for c in BAD])
def test_events_that_cannot_be_played_raise_a_clear_exception(case, synth, tmp_path):
    name, events, seconds, tail, exception, words = case
    if isinstance(events, str):
        events = _files(str(tmp_path))[events]
    kwargs = {} if tail is None else {"tail": tail}
    with pytest.raises(exception) as raised:
        synth.render(events, seconds, **kwargs)
    assert words in str(raised.value)


def test_a_refused_render_leaves_the_synth_as_it_was(synth, expected):
    with pytest.raises(ValueError):
        synth.render([(60, 100, 0.0, 0.25), (200, 100, 0.0, 0.25)], 0.5)
    np.testing.assert_array_equal(synth.render(NOTES, 0.5), expected)
