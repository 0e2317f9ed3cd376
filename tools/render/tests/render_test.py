#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Runs surla-render the way a user would and checks the files, figures and failures it produces.

usage: render_test.py PATH/TO/surla-render [unittest arguments, e.g. a test class name]

Every test works in a fresh temporary folder and writes its MIDI fixtures there with smf.py.
"""

import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smf  # noqa: E402

RENDER = None  # set from the command line

SUMMARY = re.compile(r"^peak=(\d+\.\d{6}) rms=(\d+\.\d{6}) seconds=(\d+\.\d{6})$")
BANK_LINE = re.compile(r"^(\S.*?) +peak=(\d+\.\d{6}) rms=(\d+\.\d{6}) seconds=(\d+\.\d{6}) (\S+)$")

FACTORY_NAMES = ["VEZOZID", "Classic", "Damped", "Calm", "Stones", "Short Pizz", "Sharpy", "Radio FM", "Full Body",
                 "Thin Bin", "Flash", "Phaser", "Bright Ph", "Thin Pha", "Swell", "Noizy", "Clavi Shrt", "Strings",
                 "Sine"]
BANK_FILES = ["%02d-%s.wav" % (i + 1, name.replace(" ", "-")) for i, name in enumerate(FACTORY_NAMES)]

# Every parameter of the first and the last factory patch; "sub" is off in both.
FACTORY_VALUES = {
    "VEZOZID": {"waveA": 1, "widthA": 0.58, "levA": 0.95, "waveB": 0, "widthB": 0.1, "levB": 1, "detB": 0,
                "ring": 1, "song": 0, "pwm": 1, "noise": 0, "surface": 20, "depth": 1800, "glint": 0,
                "fA": 0.004, "fD": 2.87, "hull": 0.88, "a": 1.65, "d": 3, "s": 0.79, "r": 1.8, "bloom": 0,
                "track": 0, "touch": 0, "flutter": 0.23, "ensemble": 0.51, "wide": 1, "reverb": 0.74,
                "bit": 0.18, "out": 0.87, "sub": 0},
    "Sine": {"waveA": 0, "widthA": 0.1, "levA": 0, "waveB": 0, "widthB": 0.1, "levB": 0, "detB": 0, "ring": 0,
             "song": 0, "pwm": 0, "noise": 0, "surface": 20, "depth": 100, "glint": 0, "fA": 0.004, "fD": 0.03,
             "hull": 0.83, "a": 1.4, "d": 2.35, "s": 0.85, "r": 2.15, "bloom": 0, "track": 0, "touch": 0,
             "flutter": 0.16, "ensemble": 0.84, "wide": 0.65, "reverb": 0.55, "bit": 0, "out": 0.33, "sub": 0},
}

TICKS_PER_QUARTER = 480
FULL_SCALE_24_BIT = float(1 << 23)

# A little song at the default 120 beats a minute: its last event, the G4's note-off, falls at
# beat 3, 1.5 seconds in.
SONG_LAST_EVENT_SECONDS = 1.5
SONG = [smf.note(0, 480, 60) + smf.note(480, 480, 64) + smf.note(720, 720, 67)]

# The demo phrase lasts four bars at 120 beats a minute; the default tail is three seconds.
DEMO_SECONDS = 8.0 + 3.0

# The phrase --bank plays through each patch, written out as a MIDI file: a chord for a bar, a melody
# line, a low note, ending at 5.5 seconds; the bank's own default tail follows.
T = TICKS_PER_QUARTER
E = T // 2
AUDITION = [smf.note(0, 4 * T, 57, 80) + smf.note(0, 4 * T, 60, 76) + smf.note(0, 4 * T, 64, 76)
            + smf.note(4 * T, T, 76, 96) + smf.note(5 * T, T, 79, 90) + smf.note(12 * E, E, 81, 100)
            + smf.note(13 * E, E, 79, 84) + smf.note(14 * E, E, 76, 92) + smf.note(15 * E, E, 72, 88)
            + smf.note(8 * T, 3 * T, 33, 96)]
AUDITION_SECONDS = 5.5
BANK_TAIL_SECONDS = 4.5


def render(args, cwd):
    return subprocess.run([RENDER] + args, cwd=cwd, capture_output=True, text=True, timeout=600)


def snapshot(folder):
    """Every entry under folder, hidden ones included: a file's contents, a link's target, or the
    kind of anything else."""
    entries = {}
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                entries[os.path.relpath(path, folder)] = ("link", os.readlink(path))
            elif stat.S_ISREG(mode):
                with open(path, "rb") as f:
                    entries[os.path.relpath(path, folder)] = f.read()
            else:
                entries[os.path.relpath(path, folder)] = ("kind", stat.S_IFMT(mode))
    return entries


def state_blob(xml_text):
    """A state as the plug-in saves it: magic number, text length, UTF-8 text, a zero byte."""
    text = xml_text.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\x00"


def state_document(values, root="PARAMS"):
    children = "".join('<PARAM id="%s" value="%s"/>' % (key, value) for key, value in values.items())
    return '<?xml version="1.0" encoding="UTF-8"?>\n\n<%s>%s</%s>' % (root, children, root)


def read_wav(path):
    """(sample rate, channels, bits, interleaved samples as floats) of a PCM or floating-point WAV
    file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    width = bits // 8
    if tag == 3:  # IEEE floating point
        return rate, channels, bits, list(struct.unpack("<%df" % (len(samples) // 4), samples))
    values = [int.from_bytes(samples[i:i + width], "little", signed=True) / float(1 << (bits - 1))
              for i in range(0, len(samples), width)]
    return rate, channels, bits, values


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()


class RenderTestCase(unittest.TestCase):
    def setUp(self):
        self.folder_holder = tempfile.TemporaryDirectory(prefix="surla-render-test-")
        self.folder = self.folder_holder.name

    def tearDown(self):
        self.folder_holder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, contents):
        with open(self.path(name), "wb" if isinstance(contents, bytes) else "w") as f:
            f.write(contents)

    def render_ok(self, args):
        """Runs a render that must succeed; returns (peak, rms, seconds) from its summary."""
        result = render(args, self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        match = SUMMARY.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        return tuple(float(x) for x in match.groups())

    def bytes_of(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def render_bytes(self, args):
        """Renders into a scratch file and returns the file's bytes."""
        self.render_ok(args + ["--out", "scratch.wav"])
        return self.bytes_of("scratch.wav")


class BadCommands(RenderTestCase):
    CASES = [
        # name, arguments, a piece of the message that names the fault
        ("no arguments", [], "nothing to play"),
        ("unknown option", ["--demo", "--out", "out.wav", "--loud"], "'--loud'"),
        ("value missing at the end", ["--demo", "--out", "out.wav", "--rate"], "--rate needs a value"),
        ("value missing before an option", ["--midi", "--out", "out.wav"], "--midi needs a value"),
        ("no output", ["--demo"], "--out"),
        ("two inputs", ["--demo", "--midi", "song.mid", "--out", "out.wav"], "not both"),
        ("an option twice", ["--demo", "--out", "out.wav", "--rate", "44100", "--rate", "48000"], "twice"),
        ("missing MIDI file", ["--midi", "absent.mid", "--out", "out.wav"], "absent.mid"),
        ("MIDI path is a folder", ["--midi", "folder", "--out", "out.wav"], "is a folder"),
        ("text for MIDI", ["--midi", "notes.txt", "--out", "out.wav"], "not a Standard MIDI File"),
        ("damaged MIDI header", ["--midi", "damaged.mid", "--out", "out.wav"], "not a Standard MIDI File"),
        ("MIDI with nothing to play", ["--midi", "tempo-only.mid", "--out", "out.wav"], "no notes"),
        ("unknown parameter", ["--demo", "--out", "out.wav", "--set", "loudness=1"], "'loudness'"),
        ("parameter in the wrong case", ["--demo", "--out", "out.wav", "--set", "OUT=0"], "'OUT'"),
        ("setting without a value", ["--demo", "--out", "out.wav", "--set", "out"], "ID=VALUE"),
        ("setting with a word", ["--demo", "--out", "out.wav", "--set", "out=loud"], "'loud'"),
        ("setting with nothing after =", ["--demo", "--out", "out.wav", "--set", "out="], "finite number"),
        ("setting to nan", ["--demo", "--out", "out.wav", "--set", "out=nan"], "'nan'"),
        ("setting to infinity", ["--demo", "--out", "out.wav", "--set", "out=inf"], "'inf'"),
        ("setting beyond float", ["--demo", "--out", "out.wav", "--set", "out=1e40"], "'1e40'"),
        ("setting with trailing text", ["--demo", "--out", "out.wav", "--set", "out=0.5x"], "'0.5x'"),
        ("rate too low", ["--demo", "--out", "out.wav", "--rate", "7999"], "--rate"),
        ("rate too high", ["--demo", "--out", "out.wav", "--rate", "384001"], "--rate"),
        ("rate with a fraction", ["--demo", "--out", "out.wav", "--rate", "44100.5"], "--rate"),
        ("rate with a unit", ["--demo", "--out", "out.wav", "--rate", "48k"], "--rate"),
        ("block of nothing", ["--demo", "--out", "out.wav", "--block", "0"], "--block"),
        ("block too large", ["--demo", "--out", "out.wav", "--block", "8193"], "--block"),
        ("negative tail", ["--demo", "--out", "out.wav", "--tail", "-1"], "--tail"),
        ("tail in words", ["--demo", "--out", "out.wav", "--tail", "long"], "--tail"),
        ("seed with a fraction", ["--demo", "--out", "out.wav", "--seed", "1.5"], "--seed"),
        ("render beyond the hour", ["--demo", "--out", "out.wav", "--tail", "3600"], "limit of 3600 s"),
        ("output folder missing", ["--demo", "--out", "nowhere/out.wav"], "does not exist"),
        ("output is a folder", ["--demo", "--out", "folder"], "is a folder"),
        ("output inside a file", ["--demo", "--out", "notes.txt/out.wav"], "cannot write"),
        ("output inside a missing folder", ["--demo", "--out", "nowhere/deeper/out.wav"], "does not exist"),
        ("output is a pipe", ["--demo", "--out", "pipe.wav"], "not a regular file"),
        ("output is a link to nothing", ["--demo", "--out", "dangling.wav"], "link to nothing"),
        ("output over the input", ["--midi", "song.mid", "--out", "song.mid"], "MIDI file"),
        ("missing state", ["--demo", "--out", "out.wav", "--state", "absent.state"], "absent.state"),
        ("state is a folder", ["--demo", "--out", "out.wav", "--state", "folder"], "is a folder"),
        ("state is plain text", ["--demo", "--out", "out.wav", "--state", "notes.txt"], "not a saved state"),
        ("state is empty", ["--demo", "--out", "out.wav", "--state", "empty.state"], "not a saved state"),
        ("state blob with broken text", ["--demo", "--out", "out.wav", "--state", "broken.state"],
         "not a saved state"),
        ("state of another document", ["--demo", "--out", "out.wav", "--state", "other.xml"], "<preset>"),
        ("unknown patch", ["--demo", "--out", "out.wav", "--patch", "Sinus"], "unknown patch 'Sinus'"),
        ("patch by its number", ["--demo", "--out", "out.wav", "--patch", "19"], "unknown patch '19'"),
        ("two patches", ["--demo", "--out", "out.wav", "--patch", "Sine", "--patch", "Calm"], "twice"),
        ("random patch without a seed", ["--demo", "--out", "out.wav", "--random"], "--random needs a value"),
        ("random seed in words", ["--demo", "--out", "out.wav", "--random", "five"], "--random"),
        ("random seed with a fraction", ["--demo", "--out", "out.wav", "--random", "5.5"], "--random"),
        ("patch list with a render", ["--list-patches", "--demo", "--out", "out.wav"], "no other options"),
        ("patch list with a setting", ["--list-patches", "--set", "out=0"], "no other options"),
        ("bank with an output file", ["--bank", "bank", "--out", "out.wav"], "--out"),
        ("bank with the demo", ["--bank", "bank", "--demo"], "--demo"),
        ("bank with a MIDI file", ["--bank", "bank", "--midi", "song.mid"], "--midi"),
        ("bank with a patch", ["--bank", "bank", "--patch", "Sine"], "--patch"),
        ("bank with a random patch", ["--bank", "bank", "--random", "5"], "--random"),
        ("bank with a state", ["--bank", "bank", "--state", "quiet.state"], "--state"),
        ("bank without a folder name", ["--bank", ""], "--bank needs a folder name"),
        ("bank into a file", ["--bank", "notes.txt"], "is a file"),
        ("bank inside a file", ["--bank", "notes.txt/bank"], "cannot make the folder"),
        ("bank beyond the hour", ["--bank", "new/bank", "--tail", "3600"], "limit of 3600 s"),
        ("bank file in the way", ["--bank", "blocked"], "05-Stones.wav: it is a folder"),
    ]

    def setUp(self):
        super().setUp()
        smf.write(self.path("song.mid"), SONG)
        smf.write(self.path("tempo-only.mid"), [[(0, smf.tempo(100)), (0, smf.track_name("empty"))]])
        self.write("damaged.mid", b"MThd\x00\x00\x00\x06\x00")
        self.write("notes.txt", "C E G, then a long A\n")
        self.write("empty.state", b"")
        self.write("broken.state", state_blob("<PARAMS><PARAM id=")[:-1] + b"\x00")
        self.write("other.xml", state_document({"out": 0.0}, root="preset"))
        os.mkdir(self.path("folder"))
        os.makedirs(self.path("blocked/05-Stones.wav"))
        os.mkfifo(self.path("pipe.wav"))
        os.symlink("nothing-here.wav", self.path("dangling.wav"))

    def test_each_fails_with_one_line_and_leaves_the_files_as_they_were(self):
        for earlier_output in (None, b"an earlier render"):
            for name, args, fragment in self.CASES:
                with self.subTest(case=name, earlier_output=earlier_output is not None):
                    if earlier_output is None:
                        if os.path.exists(self.path("out.wav")):
                            os.remove(self.path("out.wav"))
                    else:
                        self.write("out.wav", earlier_output)
                    before = snapshot(self.folder)

                    result = render(args, self.folder)

                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, "")
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertTrue(lines[0].startswith("surla-render: "), lines[0])
                    self.assertIn(fragment, lines[0])
                    self.assertEqual(snapshot(self.folder), before)

    def test_help_wins_over_everything_else_and_lists_the_parameters(self):
        before = snapshot(self.folder)
        result = render(["--rate", "1", "--out", "out.wav", "--help"], self.folder)
        self.assertEqual(result.returncode, 0)
        self.assertIn("Usage: surla-render --midi IN.mid --out OUT.wav", result.stdout)
        self.assertIn("\n  or:  surla-render --bank DIR", result.stdout)
        self.assertIn("\n  or:  surla-render --list-patches\n", result.stdout)
        for option in ("--demo", "--rate", "--block", "--state", "--set", "--tail", "--seed", "--patch", "--random",
                       "--bank", "--list-patches"):
            self.assertRegex(result.stdout, r"\n  %s " % option)
        for parameter in ("waveA", "depth", "reverb", "out", "sub"):
            self.assertRegex(result.stdout, r"\n  %s +\S+ to \S+, \S+\n" % parameter)
        self.assertEqual(snapshot(self.folder), before)

    def test_version_wins_over_everything_else_and_is_one_line(self):
        before = snapshot(self.folder)
        result = render(["--rate", "1", "--out", "out.wav", "--version"], self.folder)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"\Asurla-render [0-9]+\.[0-9]+\.[0-9]+\n\Z")
        self.assertEqual(result.stderr, "")
        self.assertEqual(snapshot(self.folder), before)


class Reproducibility(RenderTestCase):
    def test_a_seed_fixes_every_byte_and_the_default_seed_is_one(self):
        smf.write(self.path("song.mid"), SONG)
        common = ["--midi", "song.mid", "--tail", "1"]

        def bytes_of(name, extra):
            self.render_ok(common + ["--out", name] + extra)
            with open(self.path(name), "rb") as f:
                return f.read()

        seven = bytes_of("seven.wav", ["--seed", "7"])
        seven_again = bytes_of("seven-again.wav", ["--seed", "7"])
        unseeded = bytes_of("unseeded.wav", [])
        one = bytes_of("one.wav", ["--seed", "1"])

        self.assertEqual(seven, seven_again)
        self.assertEqual(unseeded, one)
        self.assertNotEqual(seven, one, "the seed changed nothing")


class OutputFile(RenderTestCase):
    CELLS = [
        # source, sample rate, block size, tail, expected length in seconds
        ("song", 48000, 512, 0.5, SONG_LAST_EVENT_SECONDS + 0.5),
        ("song", 44100, 37, 0.5, SONG_LAST_EVENT_SECONDS + 0.5),
        ("song", 96000, 8192, 0.25, SONG_LAST_EVENT_SECONDS + 0.25),
        ("song", 8000, 1, 0.5, SONG_LAST_EVENT_SECONDS + 0.5),
        ("song", 22050, 100, 0.0, SONG_LAST_EVENT_SECONDS),
        ("demo", 48000, 512, None, DEMO_SECONDS),
    ]

    def test_is_24_bit_stereo_at_the_rate_and_as_long_as_the_events_and_the_tail(self):
        smf.write(self.path("song.mid"), SONG)
        for source, rate, block, tail, seconds in self.CELLS:
            with self.subTest(source=source, rate=rate, block=block, tail=tail):
                args = ["--demo"] if source == "demo" else ["--midi", "song.mid"]
                args += ["--out", "out.wav", "--rate", str(rate), "--block", str(block)]
                if tail is not None:
                    args += ["--tail", str(tail)]

                peak, rms, reported_seconds = self.render_ok(args)

                out = self.path("out.wav")
                self.assertEqual(soxi(out, "-b"), "24")
                self.assertEqual(soxi(out, "-c"), "2")
                self.assertEqual(soxi(out, "-r"), str(rate))
                # With no tail the file still holds the sample of the last event.
                expected_samples = max(round(seconds * rate), round(SONG_LAST_EVENT_SECONDS * rate) + 1)
                self.assertEqual(int(soxi(out, "-s")), expected_samples)
                self.assertAlmostEqual(reported_seconds, expected_samples / rate, places=6)

                _, _, _, values = read_wav(out)
                file_peak = max(abs(v) for v in values)
                file_rms = (sum(v * v for v in values) / len(values)) ** 0.5
                self.assertGreater(peak, 0.01)
                self.assertLessEqual(peak, 1.0)
                self.assertAlmostEqual(file_peak, peak, delta=2.0 / FULL_SCALE_24_BIT + 1e-6)
                self.assertAlmostEqual(file_rms, rms, delta=2.0 / FULL_SCALE_24_BIT + 1e-6)
                self.assertEqual(sorted(os.listdir(self.folder)), ["out.wav", "song.mid"])


    def test_float_files_hold_the_samples_that_the_24_bit_file_rounds(self):
        smf.write(self.path("song.mid"), SONG)
        common = ["--midi", "song.mid", "--tail", "0.5", "--set", "out=1", "--rate", "44100"]
        self.render_ok(common + ["--out", "fixed.wav"])
        peak, _, _ = self.render_ok(common + ["--out", "float.wav", "--float"])

        self.assertEqual(soxi(self.path("float.wav"), "-e"), "Floating Point PCM")
        _, channels, bits, floats = read_wav(self.path("float.wav"))
        _, _, _, fixed = read_wav(self.path("fixed.wav"))
        self.assertEqual((channels, bits, len(floats)), (2, 32, len(fixed)))
        self.assertAlmostEqual(max(abs(v) for v in floats), peak, places=6)
        # The 24-bit file clips at full scale and rounds to its steps; the float file does neither.
        self.assertGreater(peak, 0.01)
        worst = max(abs(f - min(max(v, -1.0), 1.0)) for f, v in zip(fixed, floats))
        self.assertLessEqual(worst, 1.0 / FULL_SCALE_24_BIT)
        self.assertTrue(any(v * FULL_SCALE_24_BIT != round(v * FULL_SCALE_24_BIT) for v in floats),
                        "the float file holds no more than 24 bits")

    def test_a_link_is_written_through_and_stays_a_link(self):
        os.mkdir(self.path("renders"))
        self.write("renders/take.wav", b"an earlier render")
        os.symlink("renders/take.wav", self.path("latest.wav"))

        self.render_ok(["--demo", "--out", "latest.wav", "--tail", "0"])

        self.assertEqual(os.readlink(self.path("latest.wav")), "renders/take.wav")
        self.assertEqual(soxi(self.path("renders/take.wav"), "-c"), "2")
        self.assertEqual(sorted(os.listdir(self.path("renders"))), ["take.wav"])


class Loudness(RenderTestCase):
    CASES = [
        # name, arguments after the input, whether the render must be silent
        ("output turned down", ["--set", "out=0"], True),
        ("state blob with the output down", ["--state", "quiet.state"], True),
        ("bare state document with the output down", ["--state", "quiet.xml"], True),
        ("state document with a lower-case root", ["--state", "quiet-lower.xml"], True),
        ("setting after the state wins", ["--state", "quiet.state", "--set", "out=0.75"], False),
        ("state that leaves the output alone", ["--state", "dry.state"], False),
        ("defaults", [], False),
    ]

    def test_the_output_level_follows_the_state_and_then_the_settings(self):
        smf.write(self.path("song.mid"), SONG)
        self.write("quiet.state", state_blob(state_document({"reverb": 0.5, "out": 0.0})))
        self.write("quiet.xml", state_document({"out": 0.0}))
        self.write("quiet-lower.xml", state_document({"out": 0.0}, root="params"))
        self.write("dry.state", state_blob(state_document({"reverb": 0.0})))

        for name, extra, silent in self.CASES:
            with self.subTest(case=name):
                peak, rms, _ = self.render_ok(["--midi", "song.mid", "--out", "out.wav", "--tail", "0.5"] + extra)
                _, _, _, values = read_wav(self.path("out.wav"))
                if silent:
                    self.assertEqual((peak, rms), (0.0, 0.0))
                    self.assertFalse(any(values), "the file holds sound")
                else:
                    self.assertGreater(peak, 0.01)
                    self.assertGreater(rms, 0.001)


class Patches(RenderTestCase):
    SONG_ARGS = ["--midi", "song.mid", "--tail", "1"]

    def setUp(self):
        super().setUp()
        smf.write(self.path("song.mid"), SONG)

    def test_the_list_is_the_bank_in_order_and_writes_nothing(self):
        result = render(["--list-patches"], self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout.splitlines(), FACTORY_NAMES)
        self.assertEqual(os.listdir(self.folder), ["song.mid"])

    def test_a_patch_sets_every_parameter_to_its_own_values(self):
        for name, values in FACTORY_VALUES.items():
            with self.subTest(patch=name):
                patch = self.render_bytes(self.SONG_ARGS + ["--patch", name])
                settings = [arg for key, value in values.items() for arg in ("--set", "%s=%s" % (key, value))]
                self.assertEqual(patch, self.render_bytes(self.SONG_ARGS + settings))

    def test_a_name_matches_in_any_letter_case_and_with_dashes_for_spaces(self):
        reference = self.render_bytes(self.SONG_ARGS + ["--patch", "Short Pizz"])
        self.assertNotEqual(reference, self.render_bytes(self.SONG_ARGS), "the patch changed nothing")
        for spelling in ("short pizz", "SHORT PIZZ", "Short-Pizz", "sHoRt-pIzZ"):
            with self.subTest(spelling=spelling):
                self.assertEqual(self.render_bytes(self.SONG_ARGS + ["--patch", spelling]), reference)

    def test_an_unknown_name_is_refused_with_every_name_listed(self):
        for name in ("Sinus", "", "Short_Pizz", "Short  Pizz", " Sine"):
            with self.subTest(name=name):
                result = render(self.SONG_ARGS + ["--out", "out.wav", "--patch", name], self.folder)
                self.assertEqual(result.returncode, 2)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("unknown patch '%s'" % name, lines[0])
                self.assertTrue(lines[0].endswith(": " + ", ".join(FACTORY_NAMES)), lines[0])
                self.assertEqual(os.listdir(self.folder), ["song.mid"])

    def test_the_state_and_the_settings_override_the_patch_wherever_they_stand(self):
        # "Sine" turns the output down to 0.33; each case says what must come of that.
        self.write("quiet.xml", state_document({"out": 0.0}))
        cases = [
            ("patch alone", ["--patch", "Sine"], "audible"),
            ("setting after the patch", ["--patch", "Sine", "--set", "out=0"], "silent"),
            ("setting before the patch", ["--set", "out=0", "--patch", "Sine"], "silent"),
            ("state after the patch", ["--patch", "Sine", "--state", "quiet.xml"], "silent"),
            ("state before the patch", ["--state", "quiet.xml", "--patch", "Sine"], "silent"),
            ("setting turns the patch up", ["--patch", "Sine", "--set", "out=1"], "louder"),
        ]
        _, patch_rms, _ = self.render_ok(self.SONG_ARGS + ["--out", "out.wav", "--patch", "Sine"])
        for name, extra, expected in cases:
            with self.subTest(case=name):
                peak, rms, _ = self.render_ok(self.SONG_ARGS + ["--out", "out.wav"] + extra)
                if expected == "silent":
                    self.assertEqual((peak, rms), (0.0, 0.0))
                elif expected == "audible":
                    self.assertGreater(rms, 0.001)
                else:
                    # Three times the output gain; the bus compressor takes some of it back. Without
                    # the patch's 0.33 the default 0.75 would leave less than 1.5 times.
                    self.assertGreater(rms, 1.5 * patch_rms)


class RandomPatches(RenderTestCase):
    SONG_ARGS = ["--midi", "song.mid", "--tail", "1"]

    def setUp(self):
        super().setUp()
        smf.write(self.path("song.mid"), SONG)

    def test_a_seed_draws_one_patch_apart_from_the_instruments_own_seed(self):
        five = self.render_bytes(self.SONG_ARGS + ["--random", "5"])
        self.assertEqual(five, self.render_bytes(self.SONG_ARGS + ["--random", "5"]))
        for name, args in [
            ("another draw", ["--random", "6"]),
            ("no draw", []),
            ("the instrument's seed instead", ["--seed", "5"]),
            ("the same draw with another instrument seed", ["--random", "5", "--seed", "2"]),
        ]:
            with self.subTest(case=name):
                self.assertNotEqual(self.render_bytes(self.SONG_ARGS + args), five)

    def test_the_draw_follows_the_patch_and_keeps_its_output_level(self):
        # The randomizer rewrites all but "out" and "sub", so "Sine" leaves only its 0.33 output.
        drawn_over_sine = self.render_bytes(self.SONG_ARGS + ["--patch", "Sine", "--random", "5"])
        self.assertEqual(drawn_over_sine, self.render_bytes(self.SONG_ARGS + ["--random", "5", "--patch", "Sine"]))
        self.assertEqual(drawn_over_sine, self.render_bytes(self.SONG_ARGS + ["--random", "5", "--set", "out=0.33"]))
        self.assertNotEqual(drawn_over_sine, self.render_bytes(self.SONG_ARGS + ["--random", "5"]))


class Bank(RenderTestCase):
    def bank_ok(self, folder, extra):
        """Renders the bank; returns its stdout lines as (name, peak, rms, seconds, file)."""
        result = render(["--bank", folder] + extra, self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = []
        for line in result.stdout.splitlines():
            match = BANK_LINE.match(line)
            self.assertIsNotNone(match, line)
            name, peak, rms, seconds, file = match.groups()
            rows.append((name, float(peak), float(rms), float(seconds), file))
        return rows

    def test_writes_each_patch_to_its_own_24_bit_stereo_file_with_its_figures(self):
        rows = self.bank_ok("renders/bank", [])

        self.assertEqual([row[0] for row in rows], FACTORY_NAMES)
        self.assertEqual([row[4] for row in rows], ["renders/bank/" + name for name in BANK_FILES])
        self.assertEqual(sorted(os.listdir(self.path("renders/bank"))), sorted(BANK_FILES))
        expected_samples = round((AUDITION_SECONDS + BANK_TAIL_SECONDS) * 48000)
        contents = set()
        for name, peak, rms, seconds, file in rows:
            with self.subTest(patch=name):
                path = self.path(file)
                self.assertEqual((soxi(path, "-b"), soxi(path, "-c"), soxi(path, "-r")), ("24", "2", "48000"))
                self.assertEqual(int(soxi(path, "-s")), expected_samples)
                self.assertAlmostEqual(seconds, expected_samples / 48000, places=6)
                _, _, _, values = read_wav(path)
                file_peak = max(abs(v) for v in values)
                file_rms = (sum(v * v for v in values) / len(values)) ** 0.5
                self.assertGreater(file_rms, 0.005, "next to silent")
                self.assertLess(file_peak, 1.0)
                self.assertAlmostEqual(file_peak, peak, delta=2.0 / FULL_SCALE_24_BIT + 1e-6)
                self.assertAlmostEqual(file_rms, rms, delta=2.0 / FULL_SCALE_24_BIT + 1e-6)
                contents.add(self.bytes_of(file))
        self.assertEqual(len(contents), len(FACTORY_NAMES), "two patches sound the same")

    def test_each_file_is_its_patch_playing_the_phrase_alone_with_the_common_options(self):
        smf.write(self.path("audition.mid"), AUDITION)
        cells = [
            ["--rate", "8000", "--tail", "0.5"],
            ["--rate", "11025", "--block", "37", "--tail", "0.25", "--seed", "2", "--set", "reverb=0.1"],
        ]
        for common in cells:
            with self.subTest(options=" ".join(common)):
                self.bank_ok("bank", common)
                for index in (0, 5, 18):
                    alone = self.render_bytes(["--midi", "audition.mid", "--patch", FACTORY_NAMES[index]] + common)
                    self.assertEqual(self.bytes_of("bank/" + BANK_FILES[index]), alone, FACTORY_NAMES[index])

    def test_a_setting_applies_after_every_patch(self):
        rows = self.bank_ok("bank", ["--rate", "8000", "--tail", "0", "--set", "out=0"])
        self.assertEqual(len(rows), len(FACTORY_NAMES))
        for name, peak, rms, _, file in rows:
            with self.subTest(patch=name):
                self.assertEqual((peak, rms), (0.0, 0.0))
                _, _, _, values = read_wav(self.path(file))
                self.assertFalse(any(values), "the file holds sound")


class TempoMap(RenderTestCase):
    T = TICKS_PER_QUARTER
    CASES = [
        # name, tracks, file options, seconds of the last event
        ("no tempo event means 120 a minute", [smf.note(0, 3 * T, 60)], {}, 1.5),
        ("one tempo", [[(0, smf.tempo(90))] + smf.note(0, 3 * T, 60)], {}, 2.0),
        ("tempo halves after two beats",
         [[(0, smf.tempo(120)), (2 * T, smf.tempo(60))] + smf.note(0, 4 * T, 60)], {}, 1.0 + 2.0),
        ("tempo track apart, the last event in the third track",
         [[(0, smf.tempo(120)), (2 * T, smf.tempo(240))],
          smf.note(0, 2 * T, 60),
          smf.note(2 * T, 4 * T, 67)], {}, 1.0 + 1.0),
        ("absolute time, 25 frames of 40 ticks", [smf.note(0, 1500, 60)], {"smpte": (25, 40)}, 1.5),
    ]

    def test_the_render_lasts_until_the_last_event_plus_the_tail(self):
        rate, tail = 48000, 0.25
        for name, tracks, options, last_event in self.CASES:
            with self.subTest(case=name):
                smf.write(self.path("in.mid"), tracks, **options)
                _, _, seconds = self.render_ok(["--midi", "in.mid", "--out", "out.wav", "--rate", str(rate),
                                                "--tail", str(tail)])
                expected_samples = round((last_event + tail) * rate)
                self.assertEqual(int(soxi(self.path("out.wav"), "-s")), expected_samples)
                self.assertAlmostEqual(seconds, expected_samples / rate, places=6)


class EventPlacement(RenderTestCase):
    # The reverb's FFTs spread rounding noise of a few 24-bit steps over whole blocks, also ahead of
    # a note; anything below this is that noise, anything above it is sound.
    NOISE_FLOOR = 64.0 / FULL_SCALE_24_BIT

    def test_a_note_starts_on_its_own_sample_whatever_the_block_size(self):
        rate = 48000
        note_on_seconds = 0.25  # half a beat at 120 a minute
        smf.write(self.path("late.mid"), [smf.note(TICKS_PER_QUARTER // 2, TICKS_PER_QUARTER, 69)])
        expected = round(note_on_seconds * rate)

        for block in (1, 37, 512, 8192):
            with self.subTest(block=block):
                self.render_ok(["--midi", "late.mid", "--out", "out.wav", "--rate", str(rate),
                                "--block", str(block), "--tail", "0.1", "--set", "a=0.004"])
                _, channels, _, values = read_wav(self.path("out.wav"))
                first = next(i for i, v in enumerate(values) if abs(v) > self.NOISE_FLOOR) // channels
                # The attack starts from nothing, so the first sample or two may still be silent.
                self.assertGreaterEqual(first, expected)
                self.assertLessEqual(first, expected + 2)

    def test_the_block_size_changes_nothing_but_rounding_noise(self):
        # Overlapping notes at odd ticks, so that events fall all over the blocks.
        smf.write(self.path("scattered.mid"),
                  [smf.note(0, 900, 57) + smf.note(97, 400, 64) + smf.note(331, 1200, 69, 60)
                   + smf.note(500, 77, 76, 110) + smf.note(777, 700, 72) + smf.note(1501, 300, 45)])
        rate = 22050
        common = ["--midi", "scattered.mid", "--rate", str(rate), "--tail", "0.5"]
        self.render_ok(common + ["--out", "reference.wav", "--block", "512"])
        _, _, _, reference = read_wav(self.path("reference.wav"))

        for block in (1, 37, 8192):
            with self.subTest(block=block):
                self.render_ok(common + ["--out", "out.wav", "--block", str(block)])
                _, _, _, values = read_wav(self.path("out.wav"))
                self.assertEqual(len(values), len(reference))
                difference = max(abs(a - b) for a, b in zip(values, reference))
                self.assertLess(difference, self.NOISE_FLOOR)


class Interruption(RenderTestCase):
    def test_an_interrupted_render_leaves_no_file(self):
        process = subprocess.Popen([RENDER, "--demo", "--out", "long.wav", "--rate", "384000", "--tail", "600"],
                                   cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 60
            while not os.listdir(self.folder) and time.monotonic() < deadline and process.poll() is None:
                time.sleep(0.05)
            self.assertTrue(os.listdir(self.folder), "the render never started writing")
            time.sleep(0.5)
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

        self.assertEqual(process.returncode, 130)
        self.assertEqual(stdout, "")
        self.assertIn("interrupted", stderr.splitlines()[-1])
        self.assertEqual(os.listdir(self.folder), [])

    def test_an_interrupted_bank_keeps_the_finished_files_and_no_other(self):
        # A long tail at a low rate: each patch takes seconds (with 600 s), six times as long with 3590 s.
        # The interrupt comes as soon as the bank is under way: once its folder is there, or once the
        # first file is reported done, never after a pause that a faster machine might outrun.
        cases = [
            # files finished before the interruption, tail seconds, the last line on stderr,
            # what stays in the folder
            (0, 3590, "VEZOZID: interrupted; 0 of 19 files written", []),
            (1, 600, "Classic: interrupted; 1 of 19 files written", ["bank"]),
        ]
        for finished, tail, message, left in cases:
            with self.subTest(finished=finished):
                process = subprocess.Popen([RENDER, "--bank", "bank", "--rate", "8000", "--tail", str(tail)],
                                           cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    lines = [process.stdout.readline() for _ in range(finished)]
                    if finished == 0:
                        deadline = time.monotonic() + 60
                        while not os.listdir(self.folder) and time.monotonic() < deadline and process.poll() is None:
                            time.sleep(0.05)
                    process.send_signal(signal.SIGINT)
                    stdout, stderr = process.communicate(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()

                self.assertEqual(process.returncode, 130, stderr)
                self.assertEqual(stderr.splitlines()[-1], "surla-render: " + message)
                self.assertEqual(os.listdir(self.folder), left)
                if finished:
                    self.assertEqual(stdout, "")
                    self.assertTrue(lines[0].startswith("VEZOZID "), lines[0])
                    self.assertEqual(os.listdir(self.path("bank")), BANK_FILES[:1])
                    self.assertEqual(int(soxi(self.path("bank/" + BANK_FILES[0]), "-s")),
                                     round((AUDITION_SECONDS + tail) * 8000))
                    shutil.rmtree(self.path("bank"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RENDER = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
