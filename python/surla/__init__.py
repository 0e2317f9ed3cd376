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
same sound, events and seed give exactly the samples surla-render writes. surla.dataset renders many
patches and notes into audio files and a table, on every core or on a Dask cluster.
"""

from . import _events
from ._surla import MAX_RENDER_SECONDS, TAIL_SILENCE_DB, TAIL_WINDOW_SECONDS, __version__, patch_names
from ._surla import Synth as _EngineSynth

__all__ = ["Synth", "Parameter", "patch_names", "__version__", "TAIL_SILENCE_DB", "TAIL_WINDOW_SECONDS",
           "MAX_RENDER_SECONDS", "DEFAULT_TAIL_LIMIT"]

# How long a tail may run at most when render is asked for one without a limit: the tail the
# instrument reports to hosts.
DEFAULT_TAIL_LIMIT = 30.0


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
                 DEFAULT_TAIL_LIMIT seconds, a number sets the limit, False or 0 renders no tail.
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
            limit = DEFAULT_TAIL_LIMIT
        elif tail is False:
            limit = None
        else:
            limit = float(tail) or None
        if seconds is not None:
            seconds = float(seconds)

        source = _events.normalise(events)
        if isinstance(source, _events.MidiFile):
            return self._render_midi_file(source.data, source.name, seconds, limit)
        return self._render_messages(source, seconds, limit)

    def __repr__(self):
        return "<surla.Synth %d Hz, blocks of %d, seed %d>" % (self.sample_rate, self.block_size, self.seed)

