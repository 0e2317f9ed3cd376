#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/. Run again after changing it; the
files it writes are kept in the repository so the fuzzers start from them on a clean clone."""
import os
import random
import re
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def defaults():
    rows = re.findall(r'\{\s*"(\w+)",\s*"[^"]*",\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f',
                      open(os.path.join(root, 'params', 'ParamTable.cpp')).read())
    return [(name, float(lo), float(hi), float(default)) for name, lo, hi, default in rows]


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


if __name__ == '__main__':
    state_corpus()
    midi_corpus()
    engine_corpus()
