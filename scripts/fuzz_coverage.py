#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The line coverage of Surla's readers of untrusted input, from llvm-cov's export of the fuzz
targets' runs over their corpora (scripts/fuzz.sh --coverage writes it).

    scripts/fuzz_coverage.py COVERAGE.json [--missed]

Each reader is found by what it is, the functions that make it up, wherever its files live; a
file's figure counts the lines of those functions in it. The lines are counted as llvm-cov counts
them. --missed also lists the line numbers that no input reached.
"""
import argparse
import json
import re
import subprocess
import sys

# Each role: what it is, and the functions (demangled names, from their start) that make it up.
ROLES = [
    ('state reader', [r'SurlaState::load\b', r'SurlaState::loadDocument\b', r'SurlaState::documentFrom\b',
                      r'SurlaState::\(anonymous namespace\)::', r'StateDocument::read\b']),
    ('MIDI file reader', [r'MidiInput::readStream\b', r'MidiInput::sortForPlayback\b']),
    ('MIDI file reader, the framework\'s part', [
        r'juce::MidiFile::readFrom\b', r'juce::MidiFile::convertTimestampTicksToSeconds\b',
        r'juce::MidiFileHelpers::(parseFileHeader|readTrack|readVariableLengthValue|tryRead|'
        r'convertTicksToSeconds|findAllMatchingEvents)',
        r'juce::MidiFile::(getNumTracks|getTrack|getTimeFormat)\b',
        r'juce::MidiMessageSequence::(updateMatchedPairs|sort|addSequence|addEvent)\b',
        r'juce::MidiMessage::(readVariableLengthValue|getMessageLengthFromFirstByte)\b']),
    ('value-text readers', [r'SurlaParam::textToValue\b', r'SurlaParam::\(anonymous namespace\)::parse\b',
                            r'DecimalText::read\b']),
    ('live MIDI path', [r'LiveMidiQueue::', r'SurlaAudioProcessor::withLiveMidi\b']),
]

# The readers whose lines the fuzzers must reach, and the share they must reach.
TARGET_SHARE = 0.90
TARGETED = {'state reader', 'MIDI file reader', 'value-text readers'}


def demangle(names):
    result = subprocess.run(['llvm-cxxfilt'], input='\n'.join(names), capture_output=True, text=True, check=True)
    return result.stdout.split('\n')[:len(names)]


def line_coverage(segments):
    """Line -> execution count for every line llvm-cov counts, by its own rule: a line counts when a
    region starts on it or a counted region runs through it, and not when a skipped region starts
    it; its count is the largest of those regions'."""
    lines = {}
    if not segments:
        return lines
    by_line = {}
    for segment in segments:
        by_line.setdefault(segment[0], []).append(segment)
    wrapped = None
    last = max(segment[0] for segment in segments)
    index = 0
    ordered = sorted(segments, key=lambda s: (s[0], s[1]))
    for line in range(ordered[0][0], last + 1):
        starts = by_line.get(line, [])
        region_starts = [s for s in starts if s[3] and s[4] and not s[5]]
        skipped = bool(starts) and not starts[0][3] and starts[0][4]
        mapped = not skipped and ((wrapped is not None and wrapped[3]) or region_starts)
        if mapped:
            count = wrapped[2] if wrapped is not None else 0
            for s in region_starts:
                count = max(count, s[2])
            lines[line] = count
        while index < len(ordered) and ordered[index][0] <= line:
            index += 1
        if index > 0:
            wrapped = ordered[index - 1]
    return lines


def ranges(numbers):
    out = []
    for n in sorted(numbers):
        if out and n == out[-1][1] + 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return ', '.join(str(a) if a == b else '%d-%d' % (a, b) for a, b in out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('export')
    parser.add_argument('--missed', action='store_true', help='list the lines no input reached')
    args = parser.parse_args()

    data = json.load(open(args.export))['data'][0]
    functions = data['functions']
    names = demangle([f['name'] for f in functions])
    files = {f['filename']: f for f in data['files']}

    status = 0
    print('%-40s %-52s %7s %7s %7s' % ('reader', 'file', 'lines', 'reached', 'share'))
    for role, patterns in ROLES:
        pattern = re.compile('|'.join(patterns))
        spans = {}  # file -> set of lines inside the role's functions
        for function, name in zip(functions, names):
            if not pattern.match(name):
                continue
            for region in function['regions']:
                if region[7] != 0:  # code regions only: not expansions, skipped or gap regions
                    continue
                filename = function['filenames'][region[5]]
                spans.setdefault(filename, set()).update(range(region[0], region[2] + 1))
        if not spans:
            print('%-40s %s' % (role, 'not found in any target'))
            status = 1
            continue
        total = reached = 0
        for filename in sorted(spans):
            counted = line_coverage(files[filename]['segments']) if filename in files else {}
            lines = {line: count for line, count in counted.items() if line in spans[filename]}
            hit = sum(1 for count in lines.values() if count > 0)
            total += len(lines)
            reached += hit
            short = re.sub(r'^.*/(JUCE-[^/]+/modules/)', r'\1', filename)
            short = re.sub(r'^.*?/((engine|params|presets|offline|app|tools)/)', r'\1', short)
            print('%-40s %-52s %7d %7d %6.1f%%' % (role, short[-52:], len(lines), hit,
                                                   100.0 * hit / max(1, len(lines))))
            if args.missed:
                missed = [line for line, count in lines.items() if count == 0]
                if missed:
                    print('%-40s   not reached: %s' % ('', ranges(missed)))
        share = reached / max(1, total)
        mark = ''
        if role in TARGETED:
            mark = ' (target %d%%: %s)' % (TARGET_SHARE * 100, 'met' if share >= TARGET_SHARE else 'NOT MET')
        print('%-40s %-52s %7d %7d %6.1f%%%s' % (role, '(all)', total, reached, 100.0 * share, mark))
    return status


if __name__ == '__main__':
    sys.exit(main())
