# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes small Standard MIDI Files for the renderer's tests, so that no binary fixture is kept.

A track is a list of (tick, message bytes) pairs in any order; the writer sorts them (stable, so
pairs at one tick keep their order), turns ticks into delta times and ends the track.
"""

import struct


def note_on(note, velocity=100, channel=0):
    return bytes([0x90 | channel, note, velocity])


def note_off(note, channel=0):
    return bytes([0x80 | channel, note, 0])


def tempo(beats_per_minute):
    microseconds = round(60_000_000 / beats_per_minute)
    return b"\xff\x51\x03" + microseconds.to_bytes(3, "big")


def track_name(text):
    data = text.encode("ascii")
    return b"\xff\x03" + variable_length(len(data)) + data


def note(start_tick, length_ticks, number, velocity=100, channel=0):
    """The two events of one note, for adding to a track list."""
    return [(start_tick, note_on(number, velocity, channel)),
            (start_tick + length_ticks, note_off(number, channel))]


def variable_length(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def track_chunk(events):
    body = bytearray()
    now = 0
    for tick, message in sorted(events, key=lambda event: event[0]):
        body += variable_length(tick - now) + message
        now = tick
    body += variable_length(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def smf(tracks, ticks_per_quarter=480, smpte=None):
    """The file's bytes. smpte=(frames per second, ticks per frame) replaces the quarter-note
    division with absolute time."""
    if smpte is None:
        division = struct.pack(">H", ticks_per_quarter)
    else:
        frames, ticks = smpte
        division = struct.pack(">bB", -frames, ticks)
    file_type = 0 if len(tracks) == 1 else 1
    header = b"MThd" + struct.pack(">IHH", 6, file_type, len(tracks)) + division
    return header + b"".join(track_chunk(events) for events in tracks)


def write(path, tracks, **options):
    with open(path, "wb") as f:
        f.write(smf(tracks, **options))
