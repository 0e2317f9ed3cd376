#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/. Run again after changing it; the
files it writes are kept in the repository so the fuzzers start from them on a clean clone.

    /usr/bin/python3 tests/fuzz/make_corpus.py
        the seeds made here: state documents, MIDI files, value texts, live MIDI sessions

    /usr/bin/python3 tests/fuzz/make_corpus.py --real build --fuzz build-asan
        also seeds from real files, each kept only when it reaches code the seeds before it did not
        (the fuzz targets in build-asan tell): the factory patches' states as the Python module
        saves them, the state an LV2 host (lilv) saved from the built bundle, and MIDI files that
        mido writes, with running status, system-exclusive messages, tempo maps, several tracks
        and a cut-off end
"""
import argparse
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def table():
    """The parameter table's rows: id, lowest, highest, default, format."""
    rows = re.findall(r'\{\s*"(\w+)",\s*"[^"]*",\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f,\s*(\w+)',
                      open(os.path.join(root, 'params', 'ParamTable.h')).read())
    assert len(rows) > 0, 'no rows found in params/ParamTable.h'
    return [(name, float(lo), float(hi), float(default), fmt) for name, lo, hi, default, fmt in rows]


def defaults():
    return [(name, lo, hi, default) for name, lo, hi, default, fmt in table()]


def document(params, tag='PARAMS', child='PARAM'):
    body = ''.join('<%s id="%s" value="%s"/>' % (child, name, value) for name, value in params)
    return '<?xml version="1.0" encoding="UTF-8"?> <%s>%s</%s>' % (tag, body, tag)


def envelope(text):
    data = text.encode('utf-8')
    return struct.pack('<II', 0x21324356, len(data)) + data + b'\0'


def write(folder, name, data):
    path = os.path.join(here, 'corpus', folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), 'wb') as f:
        f.write(data)


def state_corpus():
    rows = defaults()
    plain = [(n, d) for n, lo, hi, d in rows]
    # Even first byte: raw blob; odd first byte: document text that the target wraps itself.
    write('state', 'blob-defaults', b'\0' + envelope(document(plain)))
    write('state', 'doc-defaults', b'\1' + document(plain).encode())
    write('state', 'doc-extremes', b'\1' + document([(n, hi * 1e6) for n, lo, hi, d in rows[:10]]
                                                     + [(n, -1e38) for n, lo, hi, d in rows[10:20]]
                                                     + [(n, 'nan') for n, lo, hi, d in rows[20:25]]
                                                     + [(n, 'inf') for n, lo, hi, d in rows[25:]]).encode())
    write('state', 'doc-duplicates', b'\1' + document(plain + [('depth', 9000), ('depth', 100), ('r', 6)]).encode())
    write('state', 'doc-lower-case', b'\1' + document(plain[:5], tag='params', child='param').encode())
    write('state', 'doc-no-sub', b'\1' + document([(n, d) for n, d in plain if n != 'sub']).encode())
    write('state', 'doc-unknown', b'\1' + document(plain[:3] + [('nosuch', 1), ('', 2)]).encode())
    nested = '<PARAMS>' + '<PARAM id="a" value="1">' * 40 + '</PARAM>' * 40 + '</PARAMS>'
    write('state', 'doc-nested', b'\1' + nested.encode())
    # First byte 2 or 3: the way surla-render and the Python module read a state file, which may
    # also be bare document text.
    write('state', 'file-bare-document', b'\2' + document(plain[::2]).encode())
    write('state', 'file-enveloped-document', b'\3' + document(plain[1::2], tag='params').encode())
    write('state', 'file-wrong-tag', b'\2' + document(plain[:4], tag='PRESET').encode())


def vlq(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7f))
        n >>= 7
    return bytes(out)


def track(events):
    body = b''.join(vlq(delta) + data for delta, data in events) + b'\0\xff\x2f\0'
    return b'MTrk' + struct.pack('>I', len(body)) + body


def smf(fmt, division, tracks):
    return b'MThd' + struct.pack('>IHHH', 6, fmt, len(tracks), division) + b''.join(tracks)


def midi_corpus():
    tempo = (0, b'\xff\x51\x03\x07\xa1\x20')
    notes = [(0, b'\x90\x3c\x64'), (96, b'\x80\x3c\x40'), (0, b'\x90\x40\x50'), (0, b'\xa0\x40\x30'),
             (48, b'\xd0\x20'), (0, b'\xb0\x40\x7f'), (48, b'\xe0\x00\x50'), (0, b'\x80\x40\x00'),
             (0, b'\xb0\x40\x00')]
    write('midi', 'format0', smf(0, 96, [track([tempo] + notes)]))
    write('midi', 'format1-tempo-map', smf(1, 480, [track([tempo, (960, b'\xff\x51\x03\x03\xd0\x90')]),
                                                     track(notes), track([(0, b'\xff\x03\x04name')] + notes)]))
    write('midi', 'running-status', smf(0, 96, [track([(0, b'\x90\x3c\x64'), (10, b'\x3e\x64'), (10, b'\x3c\x00'),
                                                        (0, b'\xf0\x03\x7e\x01\xf7')])]))
    write('midi', 'smpte', smf(0, 0xe728, [track(notes)]))


def engine_corpus():
    rng = random.Random(7)
    for k in range(6):
        write('engine', 'random-%d' % k, bytes(rng.randrange(256) for _ in range(64 + 96 * k)))




def value_text_corpus():
    """The first byte picks the parameter; the rest is what someone types into its field."""
    rows = table()
    typed = {
        'percent': ['50%', '0.5', '100 %', '-3%', '1e2', '12.5%', '.5', '+7', '99.5%'],
        'hertz': ['3.8 kHz', '220 Hz', '1000 Hz', '1.0 kHz', '999.8', '10KHZ', '1e3hz', '0.02 khz', '-5 Hz'],
        'seconds': ['350 ms', '1.00 s', '1000 ms', '2.5s', '0.004', '4 MS', '1e-3 s', '999.9ms'],
        'cents': ['7 ct', '-3 ct', '30', '15.5ct', '1e1'],
        'waveShape': ['saw 40%', 'pulse 100%', 'saw 0%', '-40', 'SAW 100%', 'pulse -20%', '25'],
    }
    # Every text on the first row of each format, and on the next row of that format (another
    # range) the first text.
    seen = {}
    for index, (name, lo, hi, default, fmt) in enumerate(rows):
        seen[fmt] = seen.get(fmt, 0) + 1
        texts = typed[fmt] if seen[fmt] == 1 else typed[fmt][:1] if seen[fmt] == 2 else []
        for k, text in enumerate(texts):
            write('value_text', '%s-%d' % (name, k), bytes([index]) + text.encode())
    write('value_text', 'huge-exponent', bytes([0]) + b'1e999999999999999999%')
    write('value_text', 'tiny-exponent', bytes([11]) + b'5e-400 kHz')
    write('value_text', 'no-number', bytes([3]) + b'pulse')
    write('value_text', 'not-ascii', bytes([12]) + '3,8 kHz \u00b5s \u2013'.encode())


class Provider:
    """Bytes that FuzzedDataProvider hands back as the given values: integers are taken from the
    end of the data, most significant byte first, byte strings from the front."""

    def __init__(self):
        self.front = bytearray()
        self.back = []

    def integral(self, value, low, high):
        span = high - low
        assert low <= value <= high
        used = (span.bit_length() + 7) // 8
        offset = value - low
        for k in reversed(range(used)):
            self.back.append((offset >> (8 * k)) & 0xff)
        return self

    def flag(self, value):
        return self.integral(1 if value else 0, 0, 255)

    def raw(self, data):
        self.front += data
        return self

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


class LiveSession:
    """An input of the live MIDI target, in the order the target reads it."""
    op_push, op_push_long, op_burst, op_wait, op_stall, op_block = 0, 3, 4, 5, 6, 7

    def __init__(self, clock_ms=1000.0):
        self.p = Provider().integral(int(clock_ms * 16), 0, 2 ** 32 - 1)

    def message(self, data):
        self.p.integral(data[0], 0x80, 0xff)
        if data[0] == 0xf0:
            self.p.flag(len(data) == 3)
            if len(data) == 3:
                self.p.integral(data[1], 0, 0x7f)
        elif data[0] != 0xf7:
            for byte in data[1:]:
                self.p.integral(byte, 0, 0x7f)
        return self

    def send(self, *messages):
        for data in messages:
            self.p.integral(self.op_push, 0, 9)
            self.message(data)
        return self

    def send_long(self, data, sysex):
        self.p.integral(self.op_push_long, 0, 9).integral(len(data), 4, 64).raw(data).flag(sysex)
        return self

    def send_burst(self, data, count):
        self.p.integral(self.op_burst, 0, 9)
        self.message(data)
        self.p.integral(count, 1, 4096 + 8)
        return self

    def wait(self, ms):
        self.p.integral(self.op_wait, 0, 9).integral(int(ms * 64), 0, 65535)
        return self

    def stall(self, ms_over_a_second):
        self.p.integral(self.op_stall, 0, 9).integral(int(ms_over_a_second * 16), 0, 65535)
        return self

    def play(self, samples):
        self.p.integral(self.op_block, 0, 9).integral(samples, 1, 512)
        return self

    def data(self):
        return self.p.data()


def live_midi_corpus():
    on = lambda note, vel=100, ch=0: bytes([0x90 | ch, note, vel])
    off = lambda note, ch=0: bytes([0x80 | ch, note, 64])
    cc = lambda number, value, ch=0: bytes([0xb0 | ch, number, value])
    sessions = {
        'chord-and-release': LiveSession().send(on(60), on(64), on(67)).play(256).wait(300)
                             .send(off(60), on(64, 0), off(67)).play(256),
        'sustain-pedal': LiveSession().send(cc(64, 127), on(48), on(55)).play(128).send(off(48), off(55))
                         .play(512).wait(100).send(cc(64, 0)).play(64),
        'sostenuto-across-channels': LiveSession().send(on(40, 90, 2), cc(66, 127, 2), on(52, 90, 5))
                                     .play(300).send(off(40, 2), off(52, 5)).play(300).send(cc(66, 0, 2)).play(17),
        'stall-drops-old-note-ons': LiveSession().send(on(62), on(65)).stall(500).send(off(62)).play(512)
                                    .send(on(69)).play(64).send(off(69), off(65)).play(64),
        'late-note-off-still-ends-the-note': LiveSession().send(on(57)).play(256).send(off(57)).stall(1200)
                                             .play(1),
        'queue-filled': LiveSession().send_burst(cc(1, 64), 4100).play(512).send(on(72)).play(512),
        'system-messages': LiveSession().send(bytes([0xf8]), bytes([0xfe]), bytes([0xf0, 0x7e, 0xf7]),
                                              bytes([0xf0, 0xf7]), bytes([0xf2, 0x10, 0x20]), bytes([0xff]),
                                              bytes([0xc3, 5]), bytes([0xe0, 0, 0x50]), bytes([0xd1, 90]))
                           .play(100),
        'long-messages-refused': LiveSession().send_long(bytes([0xf0, 0x43, 0x10, 0x4c, 0, 0, 0x7e, 0, 0xf7]), True)
                                 .send_long(bytes([0x90, 60, 100, 0x80]), False).send(on(60)).play(64).send(off(60))
                                 .play(64),
        'all-notes-off': LiveSession().send(on(36, 127, 9), on(38, 127, 9), on(50)).play(200)
                         .send(cc(123, 0, 9), cc(120, 0)).play(200),
        'every-block-size': LiveSession().send(on(61)).play(1).play(2).play(511).play(512).wait(5).send(off(61))
                            .play(33),
    }
    for name, session in sessions.items():
        write('live_midi', name, session.data())


def write_midi_with_mido(path):
    """Type-1 files as mido writes them: a tempo map, several tracks, system-exclusive messages."""
    import mido
    files = {}
    song = mido.MidiFile(type=1, ticks_per_beat=384)
    conductor = mido.MidiTrack([mido.MetaMessage('set_tempo', tempo=500000, time=0),
                                mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0),
                                mido.MetaMessage('set_tempo', tempo=300000, time=768),
                                mido.MetaMessage('set_tempo', tempo=900000, time=384),
                                mido.MetaMessage('key_signature', key='Bb', time=0)])
    lead = mido.MidiTrack([mido.Message('sysex', data=[0x7e, 0x7f, 0x09, 0x01], time=0),
                           mido.Message('program_change', program=5, time=0)])
    for k, note in enumerate([60, 62, 64, 65, 67, 69, 71, 72]):
        lead.append(mido.Message('note_on', note=note, velocity=80 + k, time=96))
        lead.append(mido.Message('note_off', note=note, velocity=0, time=90))
    bass = mido.MidiTrack([mido.Message('control_change', control=64, value=127, time=0),
                           mido.Message('note_on', channel=1, note=36, velocity=100, time=0),
                           mido.Message('pitchwheel', channel=1, pitch=-4000, time=200),
                           mido.Message('aftertouch', channel=1, value=50, time=10),
                           mido.Message('note_on', channel=1, note=36, velocity=0, time=500),
                           mido.Message('control_change', control=64, value=0, time=10)])
    song.tracks += [conductor, lead, bass]
    files['mido-type1-tempo-map'] = song
    single = mido.MidiFile(type=0, ticks_per_beat=96)
    single.tracks.append(mido.MidiTrack([mido.Message('note_on', note=n, velocity=70, time=0) for n in (48, 52, 55)]
                                        + [mido.Message('note_off', note=n, time=192 if n == 48 else 0)
                                           for n in (48, 52, 55)]))
    files['mido-type0-chord'] = single
    out = {}
    for name, midi in files.items():
        buffer = io.BytesIO()
        midi.save(file=buffer)
        out[name] = buffer.getvalue()
    return out


def real_midi_files():
    files = write_midi_with_mido(None)
    whole = files['mido-type1-tempo-map']
    # Cut off in the middle of the last track, and in the middle of a message.
    files['truncated-mid-track'] = whole[:len(whole) - 23]
    files['truncated-mid-message'] = whole[:len(whole) - 30] + b'\x90\x3c'
    # Running status through a whole phrase, with a system-exclusive message sent in two packets
    # (F0 ... and F7 ... F7) and a meta event in between, which running status must survive.
    body = (b'\x00\x90\x3c\x64' + b'\x30\x3e\x64' + b'\x30\x3c\x00' + b'\x00\xf0\x03\x43\x12\x00'
            + b'\x10\xf7\x02\x34\xf7' + b'\x00\xff\x01\x04note' + b'\x10\x3e\x00' + b'\x00\xff\x2f\x00')
    files['running-status-sysex-packets'] = (b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96)
                                             + b'MTrk' + struct.pack('>I', len(body)) + body)
    # A chunk of a kind the reader does not know between the header and the track.
    files['unknown-chunk'] = (b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96) + b'XFIH' + struct.pack('>I', 4)
                              + b'abcd' + b'MTrk' + struct.pack('>I', len(body)) + body)
    return files


def factory_states(build):
    """The state of every factory patch as the Python module saves it."""
    sys.path.insert(0, os.path.join(build, 'python'))
    import surla
    states = {}
    for name in surla.patch_names():
        synth = surla.Synth()
        synth.load_patch(name)
        states['factory-' + re.sub(r'[^a-z0-9]+', '-', name.lower()).strip('-')] = bytes(synth.state)
    return states


def lv2_host_state(build):
    """The plug-in's own bytes from the state lilv saved, as an LV2 host keeps them."""
    lv2 = os.path.join(build, 'Surla_artefacts', 'Release', 'LV2')
    uri = re.search(r'set \(SURLA_LV2URI "([^"]+)"\)', open(os.path.join(root, 'CMakeLists.txt')).read()).group(1)
    with tempfile.TemporaryDirectory() as folder:
        turtle = os.path.join(folder, 'state.ttl')
        subprocess.run([os.path.join(build, 'tests', 'hosts', 'surla_lilv_render'), uri, '48000', '256', turtle],
                       env=dict(os.environ, LV2_PATH=lv2), check=True, stdout=subprocess.DEVNULL)
        text = open(turtle).read()
    value = re.search(r'StateString>\s*"([^"]*)"', text) or re.search(r'StateString>\s*"""(.*?)"""', text, re.S)
    assert value, 'no plug-in state in what lilv saved:\n' + text
    return {'host-lv2-lilv': framework_base64(value.group(1))}


def framework_base64(text):
    """The bytes of the framework's own base-64 text (MemoryBlock::toBase64Encoding), which the LV2
    wrapper stores: the byte count, a dot, then six bits a character, lowest bits first."""
    alphabet = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
    count, _, digits = text.strip().partition('.')
    bits = 0
    for k, c in enumerate(digits):
        bits |= alphabet.index(c) << (6 * k)
    return bits.to_bytes((6 * len(digits) + 7) // 8, 'little')[:int(count)]


def features(binary, folder):
    """The coverage features a fuzz target reaches over a folder of inputs."""
    result = subprocess.run([binary, '-runs=0', folder], capture_output=True, text=True,
                            env=dict(os.environ, ASAN_OPTIONS='detect_leaks=0'))
    found = re.findall(r'(?:INITED|DONE) cov: \d+ ft: (\d+)', result.stderr)
    assert found, result.stderr[-2000:]
    return int(found[-1])


def keep_what_adds_coverage(binary, folder, candidates):
    """Adds each candidate to the seed folder if the target reaches more with it than without."""
    path = os.path.join(here, 'corpus', folder)
    reached = features(binary, path)
    for name, data in candidates.items():
        target = os.path.join(path, name)
        with open(target, 'wb') as f:
            f.write(data)
        now = features(binary, path)
        if now > reached:
            print('kept %s/%s (%d -> %d features)' % (folder, name, reached, now))
            reached = now
        else:
            os.remove(target)
            print('left out %s/%s: nothing new' % (folder, name))


def real_files(build, fuzz):
    state_binary = os.path.join(fuzz, 'tests', 'fuzz', 'fuzz_state_loader')
    midi_binary = os.path.join(fuzz, 'tests', 'fuzz', 'fuzz_midi_file')
    states = {}
    for name, blob in list(factory_states(build).items()) + list(lv2_host_state(build).items()):
        states[name] = b'\0' + blob  # as a host hands it over
    keep_what_adds_coverage(state_binary, 'state', states)
    keep_what_adds_coverage(midi_binary, 'midi', real_midi_files())


if __name__ == '__main__':
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--real', metavar='BUILD', help='the regular build, for seeds from real files')
    parser.add_argument('--fuzz', metavar='BUILD', default='build-asan',
                        help='the build of the fuzz targets, to keep only seeds that add coverage')
    args = parser.parse_args()
    state_corpus()
    midi_corpus()
    engine_corpus()
    value_text_corpus()
    live_midi_corpus()
    if args.real:
        real_files(os.path.abspath(args.real), os.path.abspath(args.fuzz))
