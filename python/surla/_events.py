# SPDX-License-Identifier: AGPL-3.0-or-later
"""The event forms Synth.render takes, turned into (seconds, bytes) pairs for the engine.

A MIDI file (a path or a mido.MidiFile) is left to the engine's own reader, the one surla-render uses.
Everything else is a sequence of

- note tuples (note, velocity, start, duration): a note-on and a note-off on MIDI channel 1, times
  in seconds;
- timed messages (seconds, message): the message as bytes (or any sequence of byte values) or as a
  mido.Message, at that time;
- mido messages alone, each timed by its .time, the seconds since the message before it (as iterating
  a mido.MidiFile gives them). Meta messages are skipped.

Note tuples and timed messages may be mixed; mido messages timed by their .time may not be mixed with
either, as one is a time and the other a distance between times.
"""

import math
import os

from ._checks import seconds as _seconds
from ._checks import whole as _whole

MIDI_CHANNEL = 1
NOTE_ON = 0x90 | (MIDI_CHANNEL - 1)
NOTE_OFF = 0x80 | (MIDI_CHANNEL - 1)


class MidiFile:
    """A Standard MIDI File's bytes, and how messages name it."""

    def __init__(self, data, name):
        self.data = data
        self.name = name


def _is_mido_message(item):
    return hasattr(item, "bytes") and hasattr(item, "is_meta") and hasattr(item, "time")


def _message_bytes(message, where):
    if _is_mido_message(message):
        return bytes(message.bytes())
    if isinstance(message, (bytes, bytearray, memoryview)):
        return bytes(message)
    if isinstance(message, (list, tuple)):
        return bytes(_whole(b, "%s: a MIDI byte" % where, 0, 255) for b in message)
    raise TypeError("%s: a MIDI message must be bytes or a mido.Message, not %s" % (where, type(message).__name__))


def _note(item, where):
    note, velocity, start, duration = item
    note = _whole(note, where + ": the note", 0, 127)
    velocity = _whole(velocity, where + ": the velocity", 1, 127)
    start = _seconds(start, where + ": the start")
    duration = _seconds(duration, where + ": the duration")
    if duration == 0:
        raise ValueError(where + ": the duration must be more than 0 seconds")
    end = start + duration
    if not math.isfinite(end):
        raise ValueError(where + ": the note ends at no finite time")
    return [(start, bytes((NOTE_ON, note, velocity))), (end, bytes((NOTE_OFF, note, 0)))]


def normalise(events):
    """Either a MidiFile or the list of (seconds, bytes) pairs that the events stand for."""
    if isinstance(events, (str, os.PathLike)):
        path = os.fspath(events)
        with open(path, "rb") as f:
            return MidiFile(f.read(), path)

    if hasattr(events, "tracks") and hasattr(events, "save"):  # a mido.MidiFile
        import io

        buffer = io.BytesIO()
        events.save(file=buffer)
        return MidiFile(buffer.getvalue(), getattr(events, "filename", None) or "the mido.MidiFile")

    if isinstance(events, (bytes, bytearray)):
        raise TypeError("events must be a MIDI file's path, a mido.MidiFile or a sequence of events, not bytes; "
                        "give one message as [(seconds, message)]")

    try:
        items = list(events)
    except TypeError:
        raise TypeError("events must be a MIDI file's path, a mido.MidiFile or a sequence of events, not %s"
                        % type(events).__name__) from None

    pairs = []
    clock = 0.0  # for mido messages timed by their .time
    kinds = set()
    for index, item in enumerate(items):
        where = "event %d" % index
        if _is_mido_message(item):
            kinds.add("delta")
            clock += _seconds(item.time, where + ": the .time of a mido message")
            if not math.isfinite(clock):
                raise ValueError(where + ": the messages' times add up to no finite time")
            if not item.is_meta:
                pairs.append((clock, _message_bytes(item, where)))
            continue

        if not isinstance(item, (tuple, list)):
            raise TypeError("%s must be a note tuple (note, velocity, start, duration), a (seconds, message) "
                            "pair or a mido.Message, not %s" % (where, type(item).__name__))
        kinds.add("absolute")
        if len(item) == 4:
            pairs.extend(_note(item, where))
        elif len(item) == 2:
            seconds, message = item
            seconds = _seconds(seconds, where + ": the time")
            if _is_mido_message(message) and message.is_meta:
                continue
            pairs.append((seconds, _message_bytes(message, where)))
        else:
            raise ValueError("%s has %d items: a note tuple has 4 (note, velocity, start, duration), a timed "
                             "message 2 (seconds, message)" % (where, len(item)))

    if len(kinds) > 1:
        raise ValueError("mido messages timed by their .time (seconds since the message before) cannot be "
                         "mixed with note tuples or (seconds, message) pairs")
    return pairs
