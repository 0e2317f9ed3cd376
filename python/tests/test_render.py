# SPDX-License-Identifier: AGPL-3.0-or-later
"""Rendering: the same samples as surla-render, every event on its own sample, the tail."""

import os

import mido
import numpy as np
import pytest

import surla
from conftest import note_tuples, tool_render, write_midi

# A chord, a line whose notes start off the beat, and a note that begins where another ends, so that
# events fall inside blocks, on their edges and at one time together. Ends at 1.25 s.
PHRASE = [(0, 960, 57, 80), (0, 960, 64, 70), (240, 180, 76, 110), (420, 300, 79, 96), (720, 480, 79, 60),
          (1200, 1200, 45, 127)]


def _state_file(folder):
    synth = surla.Synth()
    synth.randomize(7)
    synth.update(depth=2500, reverb=0.6, sub=0.4)
    path = os.path.join(folder, "sound.state")
    with open(path, "wb") as f:
        f.write(synth.state)
    return path


def _load_state(synth, folder):
    with open(os.path.join(folder, "sound.state"), "rb") as f:
        synth.state = f.read()


# (name, tool arguments, the same sound set up in Python, seed, rate, block size)
RENDER_CASES = [
    ("defaults", [], lambda s, d: None, 1, 48000, 512),
    ("factory patch, odd block", ["--patch", "short pizz"], lambda s, d: s.load_patch("Short-Pizz"), 7, 44100, 37),
    ("random patch, high rate", ["--random", "42"], lambda s, d: s.randomize(42), 3, 96000, 64),
    ("settings clamped, one-sample blocks", ["--patch", "Sine", "--set", "depth=100000", "--set", "reverb=0"],
     lambda s, d: (s.load_patch("sine"), s.update(depth=1e5, reverb=0)), -5, 22050, 1),
    ("saved state, negative seed", ["--state", "sound.state"], _load_state, -123456789, 32000, 256),
]


@pytest.mark.parametrize("case", RENDER_CASES, ids=[c[0] for c in RENDER_CASES])
def test_render_gives_exactly_the_samples_of_surla_render(case, tmp_path, surla_render):
    name, args, set_up, seed, rate, block = case
    folder = str(tmp_path)
    midi = write_midi(os.path.join(folder, "phrase.mid"), PHRASE)
    _state_file(folder)

    expected, tool_rate = tool_render(surla_render, folder, ["--midi", midi, "--tail", "0.6", "--seed", str(seed),
                                                             "--rate", str(rate), "--block", str(block)] + args)
    assert tool_rate == rate
    seconds = expected.shape[1] / rate
    assert np.abs(expected).max() > 0.01, "the tool rendered silence"

    synth = surla.Synth(rate, block, seed)
    set_up(synth, folder)
    for events in (midi, note_tuples(PHRASE), mido.MidiFile(midi)):
        audio = synth.render(events, seconds)
        assert audio.dtype == np.float32 and audio.shape == expected.shape
        np.testing.assert_array_equal(audio, expected)


def test_a_render_plays_as_on_a_new_synth_whatever_the_synth_did_before():
    synth = surla.Synth(48000, 128, 5)
    synth.load_patch("Strings")
    sound = synth.state
    held = [(0.0, b"\x90\x3c\x64")]  # a note-on without its note-off
    first = synth.render(held, 0.5)

    # Another sound, seed, rate and block size played in between, then the first ones again.
    synth.randomize(5)
    synth.render([(48, 100, 0.0, 0.2)], 0.3)
    synth.seed, synth.sample_rate, synth.block_size = 6, 44100, 100
    synth.render(held, 0.2)
    synth.seed, synth.sample_rate, synth.block_size = 5, 48000, 128
    synth.state = sound
    np.testing.assert_array_equal(synth.render(held, 0.5), first)

    new = surla.Synth(48000, 128, 5)
    new.state = sound
    np.testing.assert_array_equal(new.render(held, 0.5), first)


def test_a_sweep_on_one_synth_gives_what_new_synths_give():
    synth = surla.Synth(32000, 256, 3)
    for hz in (200, 3000):
        synth["depth"] = hz
        fresh = surla.Synth(32000, 256, 3)
        fresh["depth"] = hz
        np.testing.assert_array_equal(synth.render([(55, 90, 0.0, 0.3)], 0.6), fresh.render([(55, 90, 0.0, 0.3)], 0.6))


@pytest.mark.parametrize("block", [1, 37, 64, 512])
def test_every_note_starts_on_its_own_sample_whatever_the_block_size(block):
    rate = 48000
    synth = surla.Synth(rate, block, 1)
    synth.update(a=0.004, fA=0.004, reverb=0, ensemble=0)
    delays = set()
    for start in (block - 1, block, block + 1, 3 * block + 7, 1000):
        audio = synth.render([(69, 127, start / rate, 0.01)], (start + 300) / rate, tail=False)
        assert not audio[:, :start].any(), "sound before the note at sample %d" % start
        first = np.flatnonzero(audio.any(axis=0))[0]
        delays.add(first - start)
    assert len(delays) == 1 and delays.pop() <= 1, "notes start at different delays after their events"


def test_a_tail_renders_until_the_sound_has_died_away():
    rate = 44100
    synth = surla.Synth(rate, 256, 2)
    synth.update(r=0.3, reverb=0.8)
    notes = [(60, 100, 0.0, 0.5)]
    audio = synth.render(notes, tail=True)
    n = audio.shape[1]
    window = round(surla.TAIL_WINDOW_SECONDS * rate)
    quiet = 10 ** (surla.TAIL_SILENCE_DB / 20)

    assert 0.5 * rate < n < (0.5 + surla.DEFAULT_TAIL_LIMIT) * rate
    assert np.abs(audio[:, n - window:]).max() < quiet
    assert np.abs(audio[:, n - 2 * window:n - window]).max() >= quiet, "the render went on past a quiet stretch"
    np.testing.assert_array_equal(synth.render(notes, n / rate, tail=False), audio)


def test_a_tail_stops_at_its_limit_when_the_sound_goes_on():
    synth = surla.Synth(48000, 512, 1)
    held = [(0.0, bytes([0x90, 60, 100]))]
    assert synth.render(held, 0.25, tail=0.5).shape == (2, 36000)
    assert synth.render(held, 0.25, tail=0).shape == (2, 12000)


def test_without_a_length_a_render_goes_up_to_the_last_event():
    synth = surla.Synth(48000, 512, 1)
    assert synth.render([(60, 100, 0.0, 0.25)], tail=False).shape == (2, 12001)
    assert synth.render(seconds=0.1).shape == (2, 4800)
    assert not synth.render(seconds=0.1).any()
