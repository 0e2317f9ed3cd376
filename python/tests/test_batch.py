# SPDX-License-Identifier: AGPL-3.0-or-later
"""Batches and the parameter space: every item of a batch is the single render of its patch, to the
bit; normalised values are the ones hosts see; bad batches are refused before anything renders."""

import math

import numpy as np
import pytest

import surla

RATE, BLOCK, SEED = 16000, 100, 5
NOTES = [(57, 110, 0.0, 0.15), (64, 80, 0.05, 0.2)]
SECONDS = 0.3


def _alone(set_up, events=NOTES):
    """What a new synth renders with the patch set up on it."""
    synth = surla.Synth(RATE, BLOCK, SEED)
    set_up(synth)
    return synth.render(events, SECONDS, tail=False)


def _state(seed):
    synth = surla.Synth()
    synth.randomize(seed)
    return synth.state


def _normalised_rows(count):
    return np.random.default_rng(3).random((count, len(surla.param_space())))


# (patch kind, the batch's patches, how a single synth is given patch i)
KINDS = [
    ("states", [_state(s) for s in (11, 12, 13, 14, 15)], lambda p: lambda s: setattr(s, "state", p)),
    ("plain values", [{}, {"depth": 400.0, "reverb": 0.0}, {"a": 0.3, "sub": 0.5}, {"ring": 1.0}, {"detB": 29.0}],
     lambda p: lambda s: s.update(p)),
    ("normalised", _normalised_rows(5), lambda p: lambda s: setattr(s, "normalised", p)),
]


@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("kind", KINDS, ids=[k[0] for k in KINDS])
def test_each_item_of_a_batch_is_its_patch_rendered_alone(kind, threads):
    _, patches, setter = kind
    batch = surla.render_batch(patches, NOTES, SECONDS, sample_rate=RATE, block_size=BLOCK, seed=SEED,
                               threads=threads)
    assert batch.dtype == np.float32 and batch.shape == (5, 2, round(SECONDS * RATE))
    for i, patch in enumerate(patches):
        np.testing.assert_array_equal(batch[i], _alone(setter(patch)), err_msg="item %d" % i)
    # The patches differ, so the items do: nothing was rendered twice into the same place.
    assert len({item.tobytes() for item in batch}) == len(patches)


def test_patches_of_both_kinds_and_events_of_their_own_mix_in_one_batch():
    patches = [_state(21), {"depth": 900.0}, _state(22)]
    events = [[(48, 100, 0.0, 0.1)], "MIDI", [(0.02, b"\x90\x45\x40"), (0.2, b"\x80\x45\x00")]]
    import mido

    midi = mido.MidiFile(ticks_per_beat=480)
    midi.tracks.append(mido.MidiTrack([mido.Message("note_on", note=60, velocity=90, time=0),
                                       mido.Message("note_off", note=60, velocity=0, time=96)]))
    events[1] = midi
    batch = surla.render_batch(patches, None, SECONDS, per_patch_events=events, sample_rate=RATE, block_size=BLOCK,
                               seed=SEED, threads=2)
    setters = [lambda s: setattr(s, "state", patches[0]), lambda s: s.update(patches[1]),
               lambda s: setattr(s, "state", patches[2])]
    for i in range(3):
        np.testing.assert_array_equal(batch[i], _alone(setters[i], events[i]))


# (what is wrong, the call's arguments over good ones, the exception, words in its message)
GOOD = dict(patches=[{}, {"depth": 500.0}], events=NOTES, seconds=SECONDS, sample_rate=RATE, block_size=BLOCK)
REFUSED = [
    ("no patches", dict(patches=[]), ValueError, "no patches"),
    ("an empty array", dict(patches=np.zeros((0, 31))), ValueError, "shape (N, 31)"),
    ("a row too short", dict(patches=np.full((2, 30), 0.5)), ValueError, "shape (N, 31)"),
    ("a single row", dict(patches=np.full(31, 0.5)), ValueError, "shape (N, 31)"),
    ("NaN", dict(patches=np.where(np.eye(2, 31) > 0, math.nan, 0.5)), ValueError, "must be 0 to 1, not nan"),
    ("above 1", dict(patches=np.full((2, 31), 1.5)), ValueError, "patch 0, waveA: a normalised value must be 0 to 1"),
    ("below 0", dict(patches=np.full((2, 31), -0.1)), ValueError, "must be 0 to 1"),
    ("unknown id", dict(patches=[{}, {"nope": 1.0}]), KeyError, "patch 1: nope"),
    ("NaN in a dict", dict(patches=[{"depth": math.nan}]), ValueError, "depth cannot be set to NaN"),
    ("not a state", dict(patches=[b"<OTHER/>"]), ValueError, "patch 0: the state is not a saved state"),
    ("a patch of another kind", dict(patches=[{}, 5]), TypeError, "patch 1 must be a saved state"),
    ("one patch alone", dict(patches={"depth": 500.0}), TypeError, "give one patch as [patch]"),
    ("threads 0", dict(threads=0), ValueError, "threads must be 1 or more"),
    ("threads not whole", dict(threads=1.5), TypeError, "threads must be a whole number"),
    ("too much memory", dict(max_bytes=1000), ValueError, "more than the limit"),
    ("seconds 0", dict(seconds=0), ValueError, "seconds must be a finite number of seconds above 0"),
    ("too long", dict(seconds=surla.MAX_RENDER_SECONDS + 1), ValueError, "more than the limit of 3600 s"),
    ("rate", dict(sample_rate=1000), ValueError, "sample_rate must be 8000 to 384000"),
    ("block", dict(block_size=0), ValueError, "block_size must be 1 to 8192"),
    ("bad events", dict(events=[(128, 100, 0.0, 0.1)]), ValueError, "the note must be 0 to 127"),
    ("events per patch, too few", dict(per_patch_events=[NOTES]), ValueError, "1 sets of events for 2 patches"),
    ("bad events of one patch", dict(per_patch_events=[NOTES, [(0.0, b"\x90")]]), ValueError,
     "the events of patch 1: event 0: the MIDI message"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_a_bad_batch_is_refused_with_the_reason(case):
    _, changes, exception, words = case
    arguments = dict(GOOD, **changes)
    patches, events, seconds = arguments.pop("patches"), arguments.pop("events"), arguments.pop("seconds")
    with pytest.raises(exception) as raised:
        surla.render_batch(patches, events, seconds, **arguments)
    assert words in str(raised.value)


def test_the_parameter_space_describes_every_parameter_as_hosts_see_it():
    synth = surla.Synth()
    space = surla.param_space()
    assert [p.id for p in space] == synth.keys()
    for spec, parameter in zip(space, synth.parameters()):
        assert (spec.name, spec.unit, spec.minimum, spec.maximum, spec.default) == (
            parameter.name, parameter.unit, parameter.minimum, parameter.maximum, parameter.default)
        assert spec.scale == ("log" if spec.unit in ("Hz", "s") else "linear"), spec.id
    depth = space[synth.keys().index("depth")]
    # The log mapping's own example: 3800 Hz sits at ln(3800/60) / ln(10000/60).
    assert depth.default_normalised == pytest.approx(math.log(3800 / 60) / math.log(10000 / 60), rel=1e-6)


def test_normalised_values_are_the_plug_ins_own_both_ways():
    rows = np.vstack([_normalised_rows(20), np.zeros(31), np.ones(31)])
    plain = surla.from_normalised(rows)
    assert plain.dtype == np.float32 and plain.shape == rows.shape
    for row, values in zip(rows, plain):
        # A host sets normalised values: the instrument holds, and renders with, exactly these.
        synth = surla.Synth()
        synth.normalised = row
        assert [synth[id] for id in synth.keys()] == values.tolist()

    space = surla.param_space()
    rng = np.random.default_rng(8)
    given = np.array([[p.minimum + (p.maximum - p.minimum) * u for p, u in zip(space, rng.random(31))]
                      for _ in range(20)], dtype=np.float32)
    for values in given:
        # The instrument is given plain values: a host reads exactly these normalised ones.
        synth = surla.Synth()
        synth.update(dict(zip(synth.keys(), values.tolist())))
        assert np.array_equal(synth.normalised, surla.to_normalised(values))

    # A new instrument holds the defaults and shows them to hosts as the space says.
    synth = surla.Synth()
    assert list(synth.to_dict().values()) == [p.default for p in space]
    assert synth.normalised.tolist() == [p.default_normalised for p in space]


def test_plain_values_outside_their_range_are_clamped_as_a_host_clamps_them():
    low = np.array([[p.minimum - 1000 for p in surla.param_space()]])
    high = np.array([[p.maximum * 10 for p in surla.param_space()]])
    assert np.array_equal(surla.to_normalised(low), np.zeros((1, 31), np.float32))
    assert np.array_equal(surla.to_normalised(high), np.ones((1, 31), np.float32))


# (the call, words in the ValueError)
MAPPING_MISTAKES = [
    (lambda: surla.from_normalised(np.full((1, 31), 1.0001)), "row 0, waveA: a normalised value must be 0 to 1"),
    (lambda: surla.from_normalised(np.full((2, 30), 0.5)), "shape (N, 31)"),
    (lambda: surla.to_normalised(np.full((1, 31), math.nan)), "row 0, waveA: NaN is no value"),
    (lambda: setattr(surla.Synth(), "normalised", np.full(31, 2.0)), "waveA: a normalised value must be 0 to 1"),
    (lambda: setattr(surla.Synth(), "normalised", np.full(3, 0.5)), "one array of 31 values"),
]


@pytest.mark.parametrize("mistake", MAPPING_MISTAKES, ids=range(len(MAPPING_MISTAKES)))
def test_values_that_map_to_nothing_are_refused(mistake):
    action, words = mistake
    with pytest.raises(ValueError) as raised:
        action()
    assert words in str(raised.value)


def test_exact_output_is_asked_for_through_synth_and_batch_alike():
    default = surla.Synth(RATE, BLOCK, SEED)
    assert not default.exact and default.arithmetic["exact"] is False
    synth = surla.Synth(RATE, BLOCK, SEED, exact=True)
    assert synth.exact and synth.arithmetic["exact"] is True and synth.arithmetic["transform"] == "portable"

    patches = _normalised_rows(2)
    batch = surla.render_batch(patches, NOTES, SECONDS, sample_rate=RATE, block_size=BLOCK, seed=SEED, exact=True,
                               threads=2)
    default.normalised = patches[0]
    assert not np.array_equal(batch[0], default.render(NOTES, SECONDS, tail=False)), "the batch ignored exact"
    for row, item in zip(patches, batch):
        alone = surla.Synth(RATE, BLOCK, SEED, exact=True)
        alone.normalised = row
        np.testing.assert_array_equal(item, alone.render(NOTES, SECONDS, tail=False))

    # Switching a synth to the exact mode and back readies it afresh each time.
    synth.exact = False
    np.testing.assert_array_equal(synth.render(NOTES, SECONDS, tail=False), surla.Synth(RATE, BLOCK, SEED).render(
        NOTES, SECONDS, tail=False))
