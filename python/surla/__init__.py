# SPDX-License-Identifier: AGPL-3.0-or-later
"""Surla from Python: the instrument's own engine, to play, explore and render.

    >>> import surla
    >>> synth = surla.Synth()                      # 48 kHz, blocks of 512, seed 1
    >>> synth.load_patch("short pizz")
    >>> synth["reverb"] = 0.1
    >>> audio = synth.render([(60, 100, 0.0, 0.5), (64, 90, 0.5, 0.5)], seconds=3.0)
    >>> audio.shape, audio.dtype
    ((2, 144000), dtype('float32'))

surla.Synth is the processor the plug-ins and the standalone application run, not a copy of it: the
same sound, events and seed give exactly the samples surla-render writes. surla.render_batch renders
many patches at once on every core; surla.param_space() describes the parameters as a model sees
them, from 0 to 1. surla.dataset renders many patches and notes into audio files or array shards and
a table, on every core or on a Dask cluster, and surla.dataset.Renders makes the same items on the
fly for PyTorch.
"""

import collections.abc
import os
import typing

import numpy as np

from . import _checks, _events, _surla
from ._surla import (MAX_BLOCK_SIZE, MAX_RENDER_SECONDS, MAX_SAMPLE_RATE, MIN_BLOCK_SIZE,
                     MIN_SAMPLE_RATE, TAIL_SILENCE_DB, TAIL_WINDOW_SECONDS, __version__, from_normalised, patch_names,
                     to_normalised)
from ._surla import Synth as _EngineSynth

__all__ = ["Synth", "Parameter", "ParameterSpec", "patch_names", "param_space", "to_normalised", "from_normalised",
           "render_batch", "__version__", "TAIL_SILENCE_DB", "TAIL_WINDOW_SECONDS", "MAX_RENDER_SECONDS",
           "DEFAULT_TAIL_LIMIT", "MIN_SAMPLE_RATE", "MAX_SAMPLE_RATE", "MIN_BLOCK_SIZE", "MAX_BLOCK_SIZE",
           "MAX_BATCH_BYTES"]

# The largest batch render_batch makes unless told otherwise (max_bytes): 4 GiB of samples.
MAX_BATCH_BYTES = 4 << 30


def __getattr__(name):
    # How long a tail may run at most when render is asked for one without a limit: the tail the
    # instrument reports to hosts. Asked of an instrument only when first read, so that importing
    # the package makes none.
    if name == "DEFAULT_TAIL_LIMIT":
        value = globals()["DEFAULT_TAIL_LIMIT"] = _EngineSynth().tail_seconds
        return value
    raise AttributeError("module 'surla' has no attribute %r" % name)


class Parameter:
    """One parameter of a synth: its facts, and its value in that synth.

    id, name         the identifier ("depth") and the name hosts show ("Lowpass")
    minimum, maximum its range, in plain units
    default          the value of a new instrument
    unit             "Hz", "s", "ct", or "" for a 0 to 1 amount (shown as a percentage)
    value            the synth's current plain value; setting it clamps into the range
    text             the value as a host shows it ("3.8 kHz")
    """

    __slots__ = ("_synth", "id", "name", "unit", "minimum", "maximum", "default")

    def __init__(self, synth, id):
        self._synth = synth
        self.id = id
        self.name, self.unit, self.minimum, self.maximum, self.default = synth._info(id)

    @property
    def value(self):
        return self._synth[self.id]

    @value.setter
    def value(self, value):
        self._synth[self.id] = value

    @property
    def text(self):
        """The current value as a host shows it."""
        return self._synth._text(self.id, self._synth[self.id])

    def text_for(self, value):
        """The text a host shows for a plain value (clamped into the range)."""
        return self._synth._text(self.id, value)

    def parse(self, text):
        """The plain value that typed text sets, as a host reads it: "3.8 kHz", "3800", "50 ms",
        "saw 40%"; a bare number is in the unit shown, and text without a number gives the default.
        The result lies within the range. Nothing is set."""
        return self._synth._parse(self.id, text)

    def __repr__(self):
        return "<Parameter %s (%s): %s, %g to %g %s, default %g>" % (
            self.id, self.name, self.text, self.minimum, self.maximum, self.unit or "(0 to 1)", self.default)


class Synth(_EngineSynth):
    __doc__ = _EngineSynth.__doc__
    __slots__ = ()

    def parameter(self, id):
        """The parameter with that identifier (KeyError if there is none)."""
        if id not in self:
            raise KeyError(id)
        return Parameter(self, id)

    def parameters(self):
        """Every parameter, in the order hosts list them."""
        return [Parameter(self, id) for id in self.keys()]

    def render(self, events=(), seconds=None, *, tail=None):
        """Plays events through the instrument and returns the audio: a float32 array of shape (2, n),
        left and right, at the synth's sample rate.

        events   what to play, as one of
                 - a Standard MIDI File: its path, or a mido.MidiFile (every track, by its tempo map);
                 - note tuples (note, velocity, start, duration): MIDI note 0 to 127, velocity 1 to 127,
                   start and duration in seconds;
                 - timed messages (seconds, message), the message as bytes or a mido.Message;
                 - mido messages, each timed by its .time: the seconds since the message before, as
                   iterating a mido.MidiFile gives them.
                 Every event plays at its own sample, across block boundaries.
        seconds  the length rendered. Events after it do not sound. By default the render goes up to
                 the last event and then on with a tail.
        tail     after `seconds` (or the last event), go on rendering until the sound has died away:
                 until a stretch of TAIL_WINDOW_SECONDS in which neither channel reaches
                 TAIL_SILENCE_DB of full scale, or the limit. True gives a limit of
                 tail_seconds (DEFAULT_TAIL_LIMIT, the tail the instrument reports to hosts), a
                 number sets the limit, False or 0 renders no tail.
                 By default there is a tail only when `seconds` is not given.

        The same sound, events, rate, block size and seed give exactly the samples surla-render
        computes for them. The interpreter's other threads run while the audio renders.

        Raises OSError for a MIDI file that cannot be read, ValueError for one that is not a MIDI
        file, for times or durations that are negative or not finite, notes or velocities out of
        range, malformed messages and renders longer than MAX_RENDER_SECONDS; TypeError for events of
        another kind. Nothing is rendered then.
        """
        if tail is None:
            tail = seconds is None
        if tail is True:
            limit = self.tail_seconds
        elif tail is False:
            limit = None
        else:
            limit = float(tail) or None
        if seconds is not None:
            seconds = float(seconds)

        return self._render(_events.normalise(events), seconds, limit)

    def __repr__(self):
        return "<surla.Synth %d Hz, blocks of %d, seed %d%s>" % (self.sample_rate, self.block_size, self.seed,
                                                                 ", exact" if self.exact else "")


class ParameterSpec(typing.NamedTuple):
    """One parameter of the space a model works in (see param_space())."""

    id: str
    name: str
    unit: str  # "Hz", "s", "ct", or "" for a 0 to 1 amount
    minimum: float
    maximum: float
    default: float
    default_normalised: float
    scale: str  # "linear" or "log"

    @property
    def mapping(self):
        """The mapping from a normalised value n to the plain value, in words."""
        if self.scale == "log":
            return "plain = minimum * (maximum / minimum) ** n"
        return "plain = minimum + (maximum - minimum) * n"


_SPACE = None


def param_space():
    """Every parameter as a model sees it, in the order of Synth().keys(): a tuple of ParameterSpec
    with its id, name, unit, range, default (plain and normalised) and the scale of its mapping
    between plain and normalised values: "log" for the hertz and seconds parameters (plain =
    minimum * (maximum / minimum) ** n), "linear" for the others (plain = minimum + (maximum -
    minimum) * n). The mapping is the one hosts see, computed by the parameters themselves in single
    precision; to_normalised() and from_normalised() apply it to arrays of shape (N, P).
    """
    global _SPACE
    if _SPACE is None:
        _SPACE = tuple(ParameterSpec(*row) for row in _surla._param_space())
    return _SPACE


def _event_source(events, where):
    try:
        return _events.normalise(events)
    except (TypeError, ValueError) as e:
        raise type(e)("%s: %s" % (where, e)) from None


def render_batch(patches, events, seconds, *, sample_rate=48000, block_size=512, seed=1, threads=None,
                 per_patch_events=None, exact=False, max_bytes=MAX_BATCH_BYTES):
    """Renders N patches playing events, each for `seconds`, into one float32 array of shape
    (N, 2, n): item i is left and right of patch i, every item the same length (no tail).

    patches          one of
                     - an array of shape (N, P) of normalised values (0 to 1), P parameters in the
                       order of Synth().keys(), each set as a host's automation sets it;
                     - a sequence of saved states (bytes) and dicts of plain values, each applied to
                       a new instrument (a dict may name some parameters only).
    events           what every patch plays, in any form Synth.render takes
    per_patch_events N sets of events, one per patch, in place of `events`
    seconds          the length of every item
    sample_rate, block_size, seed, exact
                     as Synth's
    threads          threads to render on, one instrument each (default: every core)
    max_bytes        the largest output allowed (MAX_BATCH_BYTES, 4 GiB, by default)

    Item i equals, to the bit, what a new Synth(sample_rate, block_size, seed, exact) with patch i
    (synth.normalised = row, synth.state = state, or synth.update(values)) renders with
    render(events, seconds, tail=False). The call lets the interpreter's lock go once, for the
    whole batch.

    Raises, before anything is rendered: ValueError for no patches, an array of another shape, NaN
    or values outside 0 to 1, states that are not Surla's, threads below 1, a batch larger than
    max_bytes, per_patch_events of another length than N, and any mistake Synth and its render
    raise for; KeyError for an unknown identifier; TypeError for patches of another kind.
    """
    if threads is None:
        threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    threads = _checks.whole(threads, "threads", -(2 ** 31), 2 ** 31 - 1)
    if threads < 1:
        raise ValueError("threads must be 1 or more, not %d" % threads)
    sample_rate = _checks.whole(sample_rate, "sample_rate", -(2 ** 31), 2 ** 31 - 1)
    block_size = _checks.whole(block_size, "block_size", -(2 ** 31), 2 ** 31 - 1)
    seed = _checks.whole(seed, "seed", -(2 ** 63), 2 ** 63 - 1)
    seconds = _checks.seconds(seconds, "seconds", above_zero=True)

    normalised = None
    listed = []
    if isinstance(patches, np.ndarray) or (isinstance(patches, collections.abc.Sequence) and patches and
                                           not isinstance(patches[0], (bytes, bytearray, collections.abc.Mapping))):
        try:
            normalised = np.asarray(patches, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError("patches must be an (N, P) array of normalised values, or states and dicts") from None
        if normalised.ndim != 2 or normalised.shape[0] == 0:
            raise ValueError("normalised patches come as an array of shape (N, %d), not %s"
                             % (len(param_space()), normalised.shape))
        count = normalised.shape[0]
    else:
        if isinstance(patches, (bytes, bytearray, collections.abc.Mapping)):
            raise TypeError("patches must be a sequence of patches (states or dicts) or an (N, P) array; "
                            "give one patch as [patch]")
        for patch in patches:
            if isinstance(patch, bytearray):
                patch = bytes(patch)
            elif isinstance(patch, collections.abc.Mapping) and not isinstance(patch, dict):
                patch = dict(patch)
            listed.append(patch)
        count = len(listed)
        if count == 0:
            raise ValueError("the batch has no patches")

    if per_patch_events is not None:
        per_patch_events = list(per_patch_events)
        if len(per_patch_events) != count:
            raise ValueError("per_patch_events holds %d sets of events for %d patches" % (len(per_patch_events),
                                                                                           count))
        event_sets = [_event_source(e, "the events of patch %d" % i) for i, e in enumerate(per_patch_events)]
    else:
        event_sets = [_events.normalise(events)]

    if isinstance(max_bytes, bool) or not isinstance(max_bytes, (int, float, np.integer, np.floating)):
        raise TypeError("max_bytes must be a number of bytes, not %r" % (max_bytes,))
    return _surla._render_batch(listed, normalised, event_sets, seconds, sample_rate, block_size, seed, bool(exact),
                                threads, float(max_bytes))

