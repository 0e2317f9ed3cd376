# SPDX-License-Identifier: AGPL-3.0-or-later
"""Properties of the Python module over inputs drawn at random (Hypothesis): events, parameter values,
states, typed texts and the arguments of every call. Whatever a script hands over, a call either
gives a whole result (finite audio of the promised shape, values inside their ranges) or raises an
exception of a kind a script can catch and says why, and changes nothing then. It never crashes
the interpreter, and the same call twice gives the same result.

The examples are drawn from a fixed seed, none are kept between runs, and their number is bounded,
so the run takes the same inputs and about the same time everywhere.
"""

import math
import os
import string
import tempfile

import numpy as np
import pytest
from hypothesis import HealthCheck, configuration, event, given, settings
from hypothesis import strategies as st

import surla
import surla.dataset

# What a script can catch and act on; anything else (RuntimeError, SystemError, a crash) is a fault.
CLEAR_ERRORS = (ValueError, TypeError, KeyError, OverflowError)

# Hypothesis keeps a table of characters in a folder of its own; not in the working folder.
configuration.set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), "surla-hypothesis"))
settings.register_profile("surla", derandomize=True, database=None, deadline=None, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.load_profile("surla")

IDS = surla.Synth().keys()
PATCHES = surla.patch_names()


def refused(call):
    """The exception the call raised (of a clear kind, with a message), or None when it returned."""
    try:
        call()
    except KeyError as error:
        assert len(error.args) == 1, "a KeyError names the key it did not find"
        return error
    except CLEAR_ERRORS as error:
        assert str(error).strip(), "%s without a message" % type(error).__name__
        return error
    return None


def check_audio(audio, rate, samples=None):
    assert isinstance(audio, np.ndarray) and audio.dtype == np.float32 and audio.ndim == 2
    assert audio.shape[0] == 2 and audio.flags.c_contiguous
    if samples is not None:
        assert audio.shape[1] == samples
    assert np.isfinite(audio).all()


# ---- events --------------------------------------------------------------------------------------

# Times and numbers as scripts get them wrong: negative, not finite, huge, of the wrong type.
# (Large finite values are among them only beyond the longest render, so that none is rendered.)
odd_numbers = st.one_of(st.sampled_from([math.nan, math.inf, -math.inf, -1.0, -1e-12, 1e300, 4000.0]),
                        st.integers(-3, 1), st.just(2 ** 70), st.booleans(), st.none(), st.text(max_size=3))
times = st.one_of(st.floats(0, 0.6), odd_numbers)
notes = st.one_of(st.integers(0, 127), st.integers(-300, 300), odd_numbers)
midi_bytes = st.one_of(st.binary(min_size=0, max_size=6),
                       st.builds(bytes, st.tuples(st.integers(0x80, 0xef), st.integers(0, 127), st.integers(0, 127))),
                       st.lists(st.integers(-5, 300), max_size=4), st.text(max_size=3), st.none())
note_tuples = st.tuples(notes, notes, times, times)
timed_messages = st.tuples(times, midi_bytes)
wrong_items = st.one_of(st.tuples(times), st.tuples(times, midi_bytes, times), st.text(max_size=4),
                        st.integers(), st.none(), st.binary(max_size=4))
event_lists = st.lists(st.one_of(note_tuples, note_tuples, timed_messages, timed_messages, wrong_items), max_size=8)
# Lengths of a sample or more (no samples at all: test_a_render_of_no_samples_is_an_empty_array).
odd_lengths = st.sampled_from([math.nan, math.inf, -math.inf, -1.0, 1e300, surla.MAX_RENDER_SECONDS + 1])
lengths = st.one_of(st.none(), st.floats(0.01, 0.5), odd_lengths)
tails = st.one_of(st.none(), st.just(False), st.just(True), st.floats(0.01, 0.3), odd_lengths)
rates = st.sampled_from([8000, 22050, 48000, 96000])
block_sizes = st.sampled_from([1, 37, 512, 8192])


def expected_samples(seconds, tail, rate):
    """The length of a render given its length in seconds and no tail; None when it cannot be told."""
    if seconds is None or tail not in (None, False, 0.0):
        return None
    return math.floor(seconds * rate + 0.5)  # the nearest sample, halves away from zero


@settings(max_examples=60)
@given(events=event_lists, seconds=lengths, tail=tails, rate=rates, block_size=block_sizes,
       seed=st.integers(0, 2 ** 31))
def test_events_render_whole_and_alike_or_are_refused(events, seconds, tail, rate, block_size, seed):
    # The renders are kept short: a tail with no limit stops at the instrument's own, and a render
    # of events alone ends past the last; both are long here, so a length is given.
    if seconds is None and tail in (None, True):
        seconds = 0.25
    synth = surla.Synth(rate, block_size, seed)
    results = []
    for _ in range(2):
        outcome = {}
        error = refused(lambda: outcome.setdefault("audio", synth.render(events, seconds, tail=tail)))
        results.append(error if error is not None else outcome["audio"])

    first, second = results
    if isinstance(first, BaseException):
        assert type(second) is type(first) and str(second) == str(first), "refused differently the second time"
        return
    check_audio(first, rate, expected_samples(seconds, tail, rate))
    assert np.array_equal(first, second), "the same render twice gave different samples"


@pytest.mark.parametrize("events, seconds, tail", [([], 0.0, None), ([(60, 100, 0.0, 0.5)], 0.0, False),
                                                   ([], None, 1e-5)])
def test_a_render_of_no_samples_is_an_empty_array(events, seconds, tail):
    audio = surla.Synth(8000, 64, 1).render(events, seconds, tail=tail)
    check_audio(audio, 8000, 0)


@settings(max_examples=15)
@given(events=event_lists, seconds=lengths, tail=tails)
def test_a_refused_render_leaves_the_synth_as_it_was(events, seconds, tail):
    # A render that fails changes nothing: the next one sounds as on a synth that never saw it.
    synth = surla.Synth(22050, 256, 3)
    error = refused(lambda: synth.render(events, seconds, tail=tail))
    if error is None:
        return
    phrase = [(57, 100, 0.0, 0.2), (64, 90, 0.05, 0.15)]
    assert np.array_equal(synth.render(phrase, 0.3), surla.Synth(22050, 256, 3).render(phrase, 0.3))


# ---- parameters, patches, the randomizer ----------------------------------------------------------

parameter_values = st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.integers(-2 ** 80, 2 ** 80),
                             st.booleans(), st.text(max_size=4), st.none())
parameter_ids = st.one_of(st.sampled_from(IDS), st.text(max_size=8))


@settings(max_examples=40)
@given(changes=st.lists(st.tuples(parameter_ids, parameter_values), max_size=12))
def test_parameters_take_any_value_into_their_range_or_refuse_it(changes):
    synth = surla.Synth(22050, 512, 1)
    for id, value in changes:
        before = synth.to_dict()

        def assign():
            synth[id] = value

        error = refused(assign)
        if error is not None:
            assert synth.to_dict() == before, "a refused value changed the sound"
            # An unknown identifier is a KeyError, unless the value is no number either.
            assert not isinstance(error, KeyError) or id not in IDS
            assert id in IDS or isinstance(error, (KeyError, TypeError))
            continue
        parameter = synth.parameter(id)
        held = synth[id]
        assert parameter.minimum <= held <= parameter.maximum
        wanted = min(max(float(value), parameter.minimum), parameter.maximum)
        assert math.isclose(held, wanted, rel_tol=1e-5, abs_tol=1e-6 * (parameter.maximum - parameter.minimum))

    audio = synth.render([(60, 100, 0.0, 0.1)], 0.2)
    check_audio(audio, 22050, 4410)
    assert np.array_equal(audio, synth.render([(60, 100, 0.0, 0.1)], 0.2))


@settings(max_examples=25)
@given(name=st.one_of(st.sampled_from(PATCHES), st.sampled_from([p.upper().replace(" ", "-") for p in PATCHES]),
                      st.text(max_size=12)),
       seed=st.one_of(st.integers(-2 ** 63, 2 ** 63 - 1), st.integers(-2 ** 70, 2 ** 70), st.floats(), st.none()))
def test_patches_and_random_draws_load_whole_or_not_at_all(name, seed):
    synth = surla.Synth()
    before = synth.to_dict()
    if refused(lambda: synth.load_patch(name)) is not None:
        assert synth.to_dict() == before
    before = synth.to_dict()
    if refused(lambda: synth.randomize(seed)) is not None:
        assert synth.to_dict() == before
    else:
        again = surla.Synth()
        again.update(before)
        again.randomize(seed)
        assert again.to_dict() == synth.to_dict(), "the same seed drew another patch"
    for id, value in synth.to_dict().items():
        parameter = synth.parameter(id)
        assert parameter.minimum <= value <= parameter.maximum


# ---- states --------------------------------------------------------------------------------------

def mutated(blob, edits):
    data = bytearray(blob)
    for kind, where, byte in edits:
        at = where % (len(data) + 1)
        if kind == 0 and data:
            data[at % len(data)] = byte
        elif kind == 1:
            data[at:at] = bytes([byte])
        elif kind == 2:
            del data[at:at + byte % 16]
        else:
            data = data[:at]
    return bytes(data)


def saved_state(patch):
    synth = surla.Synth()
    synth.load_patch(patch)
    return synth.state


SAVED = {patch: saved_state(patch) for patch in PATCHES[:4]}
edits = st.lists(st.tuples(st.integers(0, 3), st.integers(0, 2 ** 16), st.integers(0, 255)), max_size=6)
# Documents of PARAM children, with text between them and ids that match no parameter, short
# and long (a writer wraps long lines of attributes).
xml_texts = st.builds(lambda tag, children: ('<?xml version="1.0"?><%s>%s</%s>' % (
    tag, "".join('%s<PARAM id="%s" value="%s"/>' % child for child in children), tag)).encode(),
    st.sampled_from(["PARAMS", "params", "PRESET"]),
    st.lists(st.tuples(st.sampled_from(["", "", " ", "text"]),
                       st.one_of(st.sampled_from(IDS), st.text(string.ascii_letters, max_size=5),
                                 st.text(string.ascii_letters, min_size=60, max_size=80)),
                       st.one_of(st.floats(allow_nan=True).map(repr), st.text(max_size=6))), max_size=8))
states = st.one_of(st.builds(mutated, st.sampled_from(list(SAVED.values())), edits), xml_texts,
                   st.binary(max_size=64))


@settings(max_examples=60)
@given(state=states)
def test_states_load_whole_and_round_trip_or_are_refused(state):
    synth = surla.Synth()
    synth.load_patch(PATCHES[-1])
    before = synth.to_dict()

    def load():
        synth.state = state

    if refused(load) is not None:
        assert synth.to_dict() == before, "a refused state changed the sound"
        return
    for id, value in synth.to_dict().items():
        parameter = synth.parameter(id)
        assert parameter.minimum <= value <= parameter.maximum
    # What it saves now loads into a new synth as the same sound, and saves the same again.
    again = surla.Synth()
    again.state = synth.state
    assert again.to_dict() == synth.to_dict()
    assert again.state == synth.state


def test_a_document_with_text_before_long_attributes_loads():
    # Found by the state loader's fuzzer: written out again as one line, such a document made the
    # framework's writer read a null line ending, and the interpreter crashed.
    document = ('<?xml version="1.0"?><PARAMS>text<PARAM id="%s" value="1"/><PARAM id="r" value="2"/></PARAMS>'
                % ("q" * 70)).encode()
    synth = surla.Synth()
    synth.state = document
    assert math.isclose(synth["r"], 2.0, rel_tol=1e-5)


# ---- value texts, and the synth's own arguments --------------------------------------------------

typed = st.one_of(st.text(max_size=12), st.text(string.digits + ".-+eE kHzmsct%awpul", max_size=12))


@settings(max_examples=150)
@given(id=st.sampled_from(IDS), text=typed, value=parameter_values)
def test_typed_text_reads_into_the_range_and_shows_stably(id, text, value):
    parameter = surla.Synth().parameter(id)
    read = parameter.parse(text)
    assert isinstance(read, float) and parameter.minimum <= read <= parameter.maximum
    shown = parameter.text_for(read)
    assert parameter.text_for(parameter.parse(shown)) == shown

    outcome = {}
    if refused(lambda: outcome.setdefault("text", parameter.text_for(value))) is None:
        assert isinstance(outcome["text"], str) and outcome["text"]


arguments = st.one_of(st.integers(-10, 10), st.integers(7990, 8010), st.integers(383990, 384010),
                      st.integers(-2 ** 70, 2 ** 70), st.floats(), st.text(max_size=3), st.none())


@settings(max_examples=40)
@given(rate=arguments, block_size=st.one_of(arguments, st.integers(8185, 8200)), seed=arguments)
def test_synth_arguments_make_a_working_synth_or_are_refused(rate, block_size, seed):
    made = {}
    if refused(lambda: made.setdefault("synth", surla.Synth(rate, block_size, seed))) is not None:
        return
    synth = made["synth"]
    assert (synth.sample_rate, synth.block_size, synth.seed) == (rate, block_size, seed)
    audio = synth.render([(69, 100, 0.0, 0.01)], 0.02)
    check_audio(audio, rate, math.floor(0.02 * rate + 0.5))


# ---- batches, the parameter space, renders on demand ---------------------------------------------

P = len(surla.param_space())
unit_values = st.one_of(st.floats(0, 1), st.floats(0, 1), st.floats(0, 1), st.floats(0, 1),
                        st.sampled_from([0.0, 1.0, math.nan, math.inf, -1e-9, 1.0 + 1e-9, 2.0]))
good_events = st.lists(st.tuples(st.integers(0, 127), st.integers(1, 127), st.floats(0, 0.04), st.floats(0, 0.04)),
                       max_size=4)
# Arrays of the right shape mostly, and now and then of another.
normalised_arrays = st.one_of(
    st.integers(1, 3).flatmap(lambda n: st.lists(st.lists(unit_values, min_size=P, max_size=P), min_size=n, max_size=n)),
    st.sampled_from([[], [[0.5] * (P - 1)], [[0.5] * (P + 1)], [0.5] * P, [[[0.5] * P]]]))
dict_patches = st.dictionaries(parameter_ids, parameter_values, max_size=4)
listed_patches = st.lists(st.one_of(dict_patches, st.sampled_from(list(SAVED.values())),
                                    st.builds(mutated, st.sampled_from(list(SAVED.values())), edits)),
                          min_size=1, max_size=3)


@settings(max_examples=60)
@given(patches=st.one_of(normalised_arrays, listed_patches, st.just([])),
       events=st.one_of(good_events, good_events, event_lists),
       seconds=st.one_of(st.floats(0.005, 0.05), st.floats(0.005, 0.05), st.floats(0.005, 0.05), odd_lengths,
                         st.just(0.0)),
       rate=st.sampled_from([8000, 22050]),
       threads=st.one_of(st.integers(1, 3), st.integers(1, 3), st.integers(1, 3), st.integers(-2, 0), st.none()),
       seed=st.integers(0, 2 ** 31))
def test_batches_are_whole_and_equal_their_patches_alone_or_are_refused(patches, events, seconds, rate, threads, seed):
    def batch():
        return surla.render_batch(patches, events, seconds, sample_rate=rate, block_size=64, seed=seed,
                                  threads=threads)

    outcome = {}
    error = refused(lambda: outcome.setdefault("audio", batch()))
    event("refused: %s" % error if error is not None else "rendered")
    if error is not None:
        again = refused(batch)
        assert type(again) is type(error) and str(again) == str(error), "refused differently the second time"
        return

    audio = outcome["audio"]
    count = len(patches)
    assert audio.dtype == np.float32 and audio.shape == (count, 2, math.floor(seconds * rate + 0.5))
    assert np.isfinite(audio).all()
    assert np.array_equal(audio, batch()), "the same batch twice gave different samples"
    # The last item is what its patch renders alone on a new instrument.
    synth = surla.Synth(rate, 64, seed)
    patch = patches[-1]
    if isinstance(patch, bytes):
        synth.state = patch
    elif isinstance(patch, dict):
        synth.update(patch)
    else:
        synth.normalised = np.asarray(patch, dtype=np.float64)
    assert np.array_equal(audio[-1], synth.render(events, seconds, tail=False))


@settings(max_examples=60)
@given(values=st.one_of(normalised_arrays,
                        st.lists(st.lists(st.floats(allow_nan=True, allow_infinity=True), min_size=P, max_size=P),
                                 min_size=1, max_size=3)))
def test_the_parameter_space_maps_into_the_ranges_and_back_or_refuses(values):
    space = surla.param_space()
    lows = np.array([p.minimum for p in space])
    highs = np.array([p.maximum for p in space])

    outcome = {}
    if refused(lambda: outcome.setdefault("plain", surla.from_normalised(values))) is None:
        plain = outcome["plain"]
        assert plain.shape == np.shape(values) and plain.dtype == np.float32
        assert np.isfinite(plain).all() and (lows <= plain).all() and (plain <= highs).all()
        back = surla.to_normalised(plain)
        assert back.shape == plain.shape and ((0 <= back) & (back <= 1)).all()
        # The plain values read back are the same: the normalised ones may move within a step.
        assert np.array_equal(surla.from_normalised(back), plain)

    if refused(lambda: outcome.setdefault("normalised", surla.to_normalised(values))) is None:
        normalised = outcome["normalised"]
        assert normalised.shape == np.shape(values) and np.isfinite(normalised).all()
        assert ((0 <= normalised) & (normalised <= 1)).all()


ids_or_not = st.one_of(st.sampled_from(IDS), st.text(string.ascii_letters, max_size=5))
specs = st.sampled_from(surla.param_space())
in_range = specs.flatmap(lambda p: st.tuples(st.just(p.id), st.floats(p.minimum, p.maximum)))
ranges = specs.flatmap(lambda p: st.tuples(st.just(p.id), st.lists(st.floats(p.minimum, p.maximum), min_size=2,
                                                                   max_size=2, unique=True).map(sorted)))
frozen = st.one_of(st.none(), st.lists(in_range, max_size=3).map(dict),
                   st.dictionaries(ids_or_not, st.one_of(parameter_values, st.text(max_size=5)), max_size=2),
                   st.lists(st.text(max_size=10), max_size=2))
varied = st.one_of(st.none(), st.lists(ranges, max_size=2).map(lambda pairs: {id: tuple(r) for id, r in pairs}),
                   st.dictionaries(ids_or_not, st.one_of(
                       st.tuples(st.floats(allow_nan=True), st.floats(allow_nan=True)),
                       st.tuples(st.floats(0, 1), st.floats(0, 1), st.sampled_from(["log", "linear", "cubic"])),
                       st.text(max_size=8)), max_size=2))


@settings(max_examples=25)
@given(count=st.one_of(st.integers(1, 40), st.integers(1, 40), st.integers(-2, 0), st.none()),
       seed=st.integers(-2, 2 ** 40), freeze=frozen, vary=varied,
       split=st.one_of(st.none(), st.none(), st.just("0.9,0.05,0.05"), st.text(max_size=8)),
       index=st.integers(-45, 45))
def test_renders_on_demand_are_whole_and_alike_or_are_refused(count, seed, freeze, vary, split, index):
    made = {}

    def make():
        return surla.dataset.Renders(count, seed=seed, freeze=freeze, vary=vary, split=split, length=0.05,
                                     sample_rate=8000, block_size=64)

    error = refused(lambda: made.setdefault("renders", make()))
    if error is not None:
        event("refused: %s" % error)
        return
    event("made")
    renders = made["renders"]
    item = {}
    try:
        item["first"] = renders[index]
    except IndexError:
        assert not -len(renders) <= index < len(renders)
        return
    audio, normalised, row = item["first"]
    check_audio(audio, 8000, 400)
    assert normalised.shape == (P,) and ((0 <= normalised) & (normalised <= 1)).all()
    for id, value in (freeze or {}).items():
        assert math.isclose(row[id], float(value), rel_tol=1e-6, abs_tol=1e-6)
    again = make()[index]
    assert np.array_equal(again[0], audio) and np.array_equal(again[1], normalised)
