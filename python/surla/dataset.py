# SPDX-License-Identifier: AGPL-3.0-or-later
"""Datasets of Surla's sound: many patches, each playing notes, rendered into audio files or array
shards and a table, and the same renders made on the fly for PyTorch.

    python3 -m surla.dataset --out DIR [--count N] [--seed S] [--container files|hdf5|tar] ...
    python3 -m surla.dataset verify DIR [--sample K] [--seed S]

or from Python, surla.dataset.build(out, count, seed=..., ...), surla.dataset.verify(out) and
surla.dataset.Renders(count, seed=..., ...). A dataset is

    DIR/manifest.json   what was asked for: version, sample rate, seed, every argument that shapes the
                        result and the parameter space (every parameter's range and mapping to 0 to 1);
                        written first, and the same on every machine
    DIR/audio/NNNNNN.wav (or .flac)
                        with --container files (the default): one file per render, numbered in order:
                        patch by patch, and within a patch note by note, velocity by velocity, duration
                        by duration; DIR/shards/NNNNNN.json records each finished shard's rows
    DIR/shards/NNNNNN.h5 or .tar
                        with --container hdf5 or tar: one file per shard of --shard-size patches. An
                        HDF5 shard holds the samples (float32, N x 2 x n, as the codec at --bits
                        decodes them), the parameters (plain and normalised, N x P) and the table's
                        columns; a tar shard holds NNNNNN.wav (or .flac) and NNNNNN.json per render, as
                        WebDataset reads them
    DIR/states/NNNNNN.state
                        the saved states of --states, so that the dataset can be verified without them
    DIR/renders.csv     one row per render: its file, the patch (and how often it was drawn again), the
                        note and the settings, its peak and RMS level, the SHA-256 of its file and of
                        its decoded samples, the version, architecture, instruction set, transform and
                        exactness it was rendered with, and every parameter's plain and normalised
                        value; written last, so a run that has it is complete

Patches come from the randomizer (each from a seed derived from --seed and its number), the factory
bank or a list of saved states; --vary draws chosen parameters anew on top, --freeze holds them.
Every render is a fresh instrument with that patch playing one note, with --seed as the instrument's
own seed (detune, noise, the reverb's response). --min-loudness draws a random patch again (from the
next seed of its own sequence) while its render stays below the floor.

The same arguments give the same bytes in every file and shard, whatever the number of workers and in
whatever order they finish. Across machines:

- with --exact (the engine's exact mode, the default) the samples are the same on every x86-64 and
  aarch64 processor;
- with --no-exact everything but the reverb is, and the reverb's transforms are FFTW's, fastest on
  each processor: the samples are the same between x86-64 processors with AVX2 or newer, and not
  with SSE-only processors or ARM;
- the files' bytes also depend on the libraries that write them: libsndfile for the audio files
  (and the tar shards' members), h5py and HDF5 for the HDF5 shards.

The table records, per render, the version, architecture, instruction set, transform, exactness and
libraries it was made with, and `verify` renders rows again and compares them.

A run that is stopped (Ctrl-C, a lost machine, a kill) can be started again with the same arguments:
it renders only the shards that are not finished, and leaves the files that are already there. Files
appear only whole: each is written under a hidden temporary name and renamed when complete, and
temporary files that a stopped run left behind are removed by the next.

On one machine the shards run on threads, one per core by default (the instrument renders without
holding the interpreter's lock). With --scheduler, or a dask.distributed.Client passed to build(),
they run on the workers of a Dask cluster, each worker writing its own shards; DIR must then be a
folder all of them and this process see.
"""

import argparse
import concurrent.futures
import contextlib
import csv
import hashlib
import io
import json
import math
import os
import platform
import random
import re
import sys
import tarfile
import threading
import uuid

import numpy as np
import soundfile

import surla
from surla import _checks

__all__ = ["build", "verify", "Renders", "Job", "Summary", "Verification", "main"]

FORMATS = {"wav": "WAV", "flac": "FLAC"}
SUBTYPES = {16: "PCM_16", 24: "PCM_24", 32: "FLOAT"}
SOURCES = ("random", "factory", "states")
CONTAINERS = ("files", "hdf5", "tar")
SPLITS = ("train", "valid", "test")

MANIFEST = "manifest.json"
TABLE = "renders.csv"
AUDIO = "audio"
SHARDS = "shards"
STATES = "states"

# Whether renders use the engine's exact mode unless told (--exact, --no-exact; exact=...): the same
# samples on every x86-64 and aarch64 processor, for about a third more CPU time a render.
EXACT_BY_DEFAULT = True

# A random patch quieter than --min-loudness is drawn again at most this many times; the last draw
# stays, whatever its level.
REDRAW_CAP = 8

# Temporary files are hidden and carry this mark, so that a later run can find and remove them.
PARTIAL = ".partial-"

# libsndfile's command that leaves out the PEAK chunk of floating-point WAV files, which holds the
# time of writing and would make equal renders give different bytes.
_SFC_SET_ADD_PEAK_CHUNK = 0x1050

# The arguments of build() that say how and where renders are written or run, which Renders refuses.
OUTPUT_ARGUMENTS = ("out", "workers", "scheduler", "client", "format", "bits", "container", "shard_size", "dedupe",
                    "progress")

# Columns of the table before the parameters, and their kinds (how HDF5 shards store them).
_TEXT, _INT, _FLOAT, _BOOL = "text", "int", "float", "bool"
COLUMNS = [
    ("file", _TEXT), ("member", _TEXT), ("index", _INT), ("patch", _INT), ("patch_source", _TEXT),
    ("patch_name", _TEXT), ("patch_seed", _TEXT), ("redraws", _INT), ("split", _TEXT), ("note", _INT),
    ("velocity", _INT), ("duration", _FLOAT), ("seconds", _FLOAT), ("sample_rate", _INT), ("block_size", _INT),
    ("seed", _INT), ("peak_dbfs", _FLOAT), ("rms_dbfs", _FLOAT), ("file_sha256", _TEXT), ("member_sha256", _TEXT),
    ("samples_sha256", _TEXT), ("version", _TEXT), ("architecture", _TEXT), ("voice_target", _TEXT),
    ("transform", _TEXT), ("exact", _BOOL), ("libraries", _TEXT),
]
# What a shard's own rows leave out: where the render is and the file's hash, known only from outside.
_LOCATION = ("file", "member", "file_sha256", "member_sha256")


def _parameter_ids():
    return [p.id for p in surla.param_space()]


class Job:
    """What the renders of a dataset are; checked as a whole when made, so that nothing starts with a
    mistake. Every argument shapes the result and goes into the manifest."""

    def __init__(self, count=None, *, seed=1, source="random", states=None, notes=(60,), velocities=(100,),
                 durations=(1.0,), length=3.0, sample_rate=48000, block_size=512, freeze=None, vary=None,
                 min_loudness=None, split=None, exact=EXACT_BY_DEFAULT):
        if states is not None:
            if source not in ("random", "states"):
                raise ValueError("states are given, so the source is 'states', not %r" % source)
            source = "states"
            states = [_state_bytes(s, i) for i, s in enumerate(states)]
            if not states:
                raise ValueError("the list of states is empty")
        if source not in SOURCES:
            raise ValueError("source must be one of %s, not %r" % (", ".join(SOURCES), source))
        if source == "states" and states is None:
            raise ValueError("the source 'states' needs the states")

        available = {"factory": len(surla.patch_names()), "states": len(states or ())}.get(source)
        if count is None:
            if available is None:
                raise ValueError("give the number of patches to draw (count)")
            count = available
        self.count = _whole(count, "count", 1, available or 10 ** 9)

        self.seed = _whole(seed, "seed", -(2 ** 63), 2 ** 63 - 1)
        self.source = source
        self.states = states
        self.notes = _list(notes, "notes", lambda v, w: _whole(v, w, 0, 127))
        self.velocities = _list(velocities, "velocities", lambda v, w: _whole(v, w, 1, 127))
        self.durations = _list(durations, "durations", lambda v, w: _seconds(v, w, above_zero=True))
        self.length = _seconds(length, "length", above_zero=True)
        try:
            surla._surla._check_length(self.length)
        except ValueError as e:
            raise ValueError("length: %s" % e) from None
        self.sample_rate = _whole(sample_rate, "sample_rate", surla.MIN_SAMPLE_RATE, surla.MAX_SAMPLE_RATE)
        self.block_size = _whole(block_size, "block_size", surla.MIN_BLOCK_SIZE, surla.MAX_BLOCK_SIZE)
        self.freeze = _freeze(freeze)
        self.vary = _vary(vary)
        both = sorted(set(self.freeze) & set(self.vary))
        if both:
            raise ValueError("%s cannot be both frozen and varied" % ", ".join(both))

        if min_loudness is not None:
            if source != "random":
                raise ValueError("min_loudness draws random patches again; the %s source has no others to draw"
                                 % source)
            if isinstance(min_loudness, bool) or not isinstance(min_loudness, (int, float, np.integer, np.floating)) \
                    or not math.isfinite(min_loudness) or min_loudness >= 0:
                raise ValueError("min_loudness must be a level in dBFS below 0, not %r" % (min_loudness,))
            min_loudness = float(min_loudness)
        self.min_loudness = min_loudness
        self.split = _split(split)
        if not isinstance(exact, bool):
            raise ValueError("exact must be True or False, not %r" % (exact,))
        self.exact = exact

        # The states must be Surla's before anything is rendered from them.
        if self.states:
            synth = surla.Synth()
            for i, state in enumerate(self.states):
                try:
                    synth.state = state
                except ValueError as e:
                    raise ValueError("state %d: %s" % (i, e)) from None

    @property
    def renders_per_patch(self):
        return len(self.notes) * len(self.velocities) * len(self.durations)

    @property
    def total(self):
        return self.count * self.renders_per_patch

    def arguments(self):
        """The arguments as the manifest records them."""
        return {
            "count": self.count, "seed": self.seed, "source": self.source, "notes": self.notes,
            "velocities": self.velocities, "durations": self.durations, "length": self.length,
            "sample_rate": self.sample_rate, "block_size": self.block_size,
            "states": [hashlib.sha256(s).hexdigest() for s in self.states] if self.states else None,
            "freeze": self.freeze, "vary": {id: list(v) for id, v in self.vary.items()},
            "min_loudness": self.min_loudness, "redraw_cap": REDRAW_CAP if self.min_loudness is not None else None,
            "split": list(self.split) if self.split else None, "exact": self.exact,
        }

    def locate(self, index):
        """The patch, note, velocity and duration of render number `index`."""
        patch, within = divmod(index, self.renders_per_patch)
        rest, duration = divmod(within, len(self.durations))
        note, velocity = divmod(rest, len(self.velocities))
        return patch, self.notes[note], self.velocities[velocity], self.durations[duration]

    def key(self, index):
        """Render number `index` as files and tar members name it: six digits or more."""
        return "%0*d" % (max(6, len(str(self.total - 1))), index)

    def patch_seed(self, patch, redraw=0):
        """The randomizer's seed for patch number `patch`: from the job's seed and the number alone,
        and for the patch's later draws (redraw 1, 2, ...) the draw's number too."""
        text = b"surla dataset patch %d %d" % (self.seed, patch)
        if redraw:
            text += b" redraw %d" % redraw
        digest = hashlib.blake2b(text, digest_size=8).digest()
        return int.from_bytes(digest, "little", signed=True)

    def _uniform(self, *parts):
        """A number from 0 up to 1, fixed by the job's seed and the parts."""
        text = ("surla dataset %d %s" % (self.seed, " ".join(str(p) for p in parts))).encode("utf-8")
        return (int.from_bytes(hashlib.blake2b(text, digest_size=8).digest(), "little") >> 11) / float(1 << 53)

    def split_of(self, patch):
        """The split patch number `patch` belongs to: fixed by the seed and the patch alone, so that a
        larger count keeps every patch's split."""
        if not self.split:
            return ""
        identity = {"random": patch, "factory": surla.patch_names()[patch] if self.source == "factory" else "",
                    "states": hashlib.sha256(self.states[patch]).hexdigest() if self.states else ""}[self.source]
        u = self._uniform("split", identity)
        train, valid, _ = self.split
        return SPLITS[0] if u < train else SPLITS[1] if u < train + valid else SPLITS[2]

    def set_up(self, synth, fresh, patch, redraw=0):
        """Gives a synth that holds a new synth's state (`fresh`) draw `redraw` of patch number
        `patch`, the varied and frozen parameters included; what the table says about it."""
        synth.state = fresh
        if self.source == "random":
            seed = self.patch_seed(patch, redraw)
            synth.randomize(seed)
            described = {"patch_source": "random", "patch_name": "", "patch_seed": str(seed)}
        elif self.source == "factory":
            name = surla.patch_names()[patch]
            synth.load_patch(name)
            described = {"patch_source": "factory", "patch_name": name, "patch_seed": ""}
        else:
            synth.state = self.states[patch]
            described = {"patch_source": "states", "patch_name": "state %d" % patch, "patch_seed": ""}
        for id, (low, high, scale) in self.vary.items():
            u = self._uniform("vary", patch, redraw, id)
            synth[id] = low * (high / low) ** u if scale == "log" else low + (high - low) * u
        synth.update(self.freeze)
        return described

    def render(self, synth, fresh, index, redraw=None):
        """Renders number `index` on the synth: the float32 samples, the patch's plain and normalised
        values (as dict and array) and what the table says about it. With `redraw` given, only that
        draw of the patch is rendered; otherwise a render quieter than the floor draws again."""
        patch, note, velocity, duration = self.locate(index)
        draws = range(redraw, redraw + 1) if redraw is not None else range(REDRAW_CAP + 1)
        for draw in draws:
            described = self.set_up(synth, fresh, patch, draw)
            audio = synth.render([(note, velocity, 0.0, duration)], seconds=self.length, tail=False)
            peak, rms = _levels(audio)
            if redraw is not None or self.min_loudness is None or rms >= self.min_loudness:
                break
        arithmetic = synth.arithmetic
        row = {"index": index, "patch": patch}
        row.update(described)
        row.update({"redraws": draw, "split": self.split_of(patch), "note": note, "velocity": velocity,
                    "duration": duration, "seconds": self.length, "sample_rate": self.sample_rate,
                    "block_size": self.block_size, "seed": self.seed, "peak_dbfs": peak, "rms_dbfs": rms,
                    "version": surla.__version__, "architecture": platform.machine(),
                    "voice_target": arithmetic["voice_target"], "transform": arithmetic["transform"],
                    "exact": arithmetic["exact"]})
        return audio, synth.to_dict(), synth.normalised, row

    def synth(self):
        """A synth for this job's renders, and the state of a new synth to start every patch from."""
        synth = surla.Synth(self.sample_rate, self.block_size, self.seed, exact=self.exact)
        return synth, synth.state


class _Output:
    """How a dataset's renders are written: the container, the audio codec and its depth, the shards,
    and whether a final pass marks duplicates."""

    def __init__(self, format="wav", bits=24, container="files", shard_size=8, dedupe=False):
        if container not in CONTAINERS:
            raise ValueError("container must be one of %s, not %r" % (", ".join(CONTAINERS), container))
        if format not in FORMATS:
            raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), format))
        if container == "hdf5" and format != "wav":
            raise ValueError("an HDF5 shard holds samples, not coded files: the format does not go with it")
        self.container, self.format = container, format
        self.bits = _whole(bits, "bits", 0, 64)
        if self.bits not in SUBTYPES or (format == "flac" and self.bits == 32):
            raise ValueError("bits must be 16 or 24%s, not %d" % (" or 32 (floating point)" if format == "wav" else "",
                                                                  self.bits))
        self.shard_size = _whole(shard_size, "shard_size", 1, 10 ** 9)
        if not isinstance(dedupe, bool):
            raise ValueError("dedupe must be True or False, not %r" % (dedupe,))
        self.dedupe = dedupe

    def arguments(self):
        return {"format": self.format, "bits": self.bits, "container": self.container, "shard_size": self.shard_size,
                "dedupe": self.dedupe}

    def libraries(self):
        """The libraries whose versions the bytes of this container depend on."""
        names = ["libsndfile-%s" % soundfile.__libsndfile_version__]
        if self.container == "hdf5":
            import h5py

            names += ["h5py-%s" % h5py.__version__, "hdf5-%s" % h5py.version.hdf5_version]
        return " ".join(names)

    def audio_file(self, key):
        return "%s/%s.%s" % (AUDIO, key, self.format)

    def shard_file(self, number):
        return "%s/%06d.%s" % (SHARDS, number, {"files": "json", "hdf5": "h5", "tar": "tar"}[self.container])

    def encode(self, audio, sample_rate):
        """The render as the dataset holds it: the coded file's bytes (None for HDF5 in floating
        point, which holds the samples themselves) and the frames ((n, 2) float32) it decodes to."""
        frames = np.ascontiguousarray(audio.T)
        if self.container == "hdf5" and self.bits == 32:
            return None, frames
        buffer = io.BytesIO()
        with soundfile.SoundFile(buffer, "w", sample_rate, 2, subtype=SUBTYPES[self.bits],
                                 format=FORMATS[self.format]) as f:
            if self.bits == 32:
                soundfile._snd.sf_command(f._file, _SFC_SET_ADD_PEAK_CHUNK, soundfile._ffi.NULL, 0)
            f.write(frames)
        data = buffer.getvalue()
        return data, _decode(data)


class Summary:
    """What a run did: renders in the dataset, how many it wrote, how many were there already."""

    def __init__(self, out, total, rendered, kept):
        self.out, self.total, self.rendered, self.kept = out, total, rendered, kept

    def __repr__(self):
        return "<surla.dataset.Summary %s: %d renders, %d rendered now, %d already there>" % (
            self.out, self.total, self.rendered, self.kept)


def _whole(value, what, lowest, highest):
    try:
        return _checks.whole(value, what, lowest, highest)
    except TypeError as e:
        raise ValueError(str(e)) from None


def _seconds(value, what, above_zero=False):
    try:
        return _checks.seconds(value, what, above_zero)
    except TypeError as e:
        raise ValueError(str(e)) from None


def _list(values, what, check):
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        values = [values]
    values = list(values)
    if not values:
        raise ValueError("%s must not be empty" % what)
    checked = [check(v, "each of %s" % what) for v in values]
    if len(set(checked)) != len(checked):
        raise ValueError("%s holds a value twice: %s" % (what, checked))
    return checked


def _state_bytes(state, index):
    if isinstance(state, (bytes, bytearray)):
        return bytes(state)
    if isinstance(state, (str, os.PathLike)):
        try:
            with open(state, "rb") as f:
                return f.read()
        except OSError as e:
            raise ValueError("cannot read state %s: %s" % (os.fspath(state), e.strerror or e)) from None
    raise ValueError("state %d must be bytes or a file's path, not %s" % (index, type(state).__name__))


def _spec(id, what):
    for spec in surla.param_space():
        if spec.id == id:
            return spec
    raise ValueError("%s: the instrument has no parameter %r" % (what, id))


def _number(text, what):
    try:
        value = float(text)
    except (TypeError, ValueError):
        raise ValueError("%s: %r is not a number" % (what, text)) from None
    if not math.isfinite(value):
        raise ValueError("%s: %r is not a finite number" % (what, text))
    return value


def _pairs(given, what):
    """A mapping, or "id=value" texts, as (id, value) pairs."""
    if given is None:
        return []
    if isinstance(given, str):
        given = [given]
    if hasattr(given, "items"):
        return list(given.items())
    pairs = []
    for item in given:
        if not isinstance(item, str) or "=" not in item:
            raise ValueError("%s takes id=value, not %r" % (what, item))
        id, _, value = item.partition("=")
        pairs.append((id.strip(), value.strip()))
    return pairs


def _freeze(given):
    """The held parameters, {id: plain value}, each within its range."""
    frozen = {}
    for id, value in _pairs(given, "freeze"):
        spec = _spec(id, "freeze")
        value = _number(value, "freeze %s" % id)
        if not spec.minimum <= value <= spec.maximum:
            raise ValueError("freeze %s: %g is outside its range, %g to %g" % (id, value, spec.minimum, spec.maximum))
        frozen[id] = value
    return dict(sorted(frozen.items()))


def _vary(given):
    """The varied parameters, {id: (low, high, "linear" or "log")}, each within its range."""
    varied = {}
    for id, value in _pairs(given, "vary"):
        spec = _spec(id, "vary")
        what = "vary %s" % id
        parts = value.split(":") if isinstance(value, str) else list(value)
        if len(parts) not in (2, 3):
            raise ValueError("%s takes low:high or low:high:log, not %r" % (what, value))
        low, high = _number(parts[0], what), _number(parts[1], what)
        scale = parts[2] if len(parts) == 3 else "linear"
        if scale not in ("linear", "log"):
            raise ValueError("%s: the scale is linear or log, not %r" % (what, scale))
        if not spec.minimum <= low < high <= spec.maximum:
            raise ValueError("%s: %g to %g is not a range within %g to %g" % (what, low, high, spec.minimum,
                                                                              spec.maximum))
        if scale == "log" and low <= 0:
            raise ValueError("%s: a log scale needs a low end above 0, not %g" % (what, low))
        varied[id] = (low, high, scale)
    return dict(sorted(varied.items()))


def _split(given):
    """The shares of train, valid and test, which add up to 1."""
    if given is None:
        return None
    parts = given.split(",") if isinstance(given, str) else list(given)
    if len(parts) != 3:
        raise ValueError("split takes three shares, train,valid,test, not %r" % (given,))
    shares = tuple(_number(p, "split") for p in parts)
    if min(shares) < 0 or abs(sum(shares) - 1) > 1e-9:
        raise ValueError("split's shares must be 0 or more and add up to 1, not %s" % (shares,))
    return shares


def _levels(audio):
    """The peak and RMS level of a render in dBFS, over both channels (-inf for silence), the same
    for the same samples on every machine."""
    peak, mean_square = surla._surla._levels(audio)
    return (20 * math.log10(peak) if peak > 0 else -math.inf,
            10 * math.log10(mean_square) if mean_square > 0 else -math.inf)


def _decode(data):
    """The samples coded audio decodes to, as frames: an (n, 2) float32 array, left and right."""
    samples, _ = soundfile.read(io.BytesIO(data), dtype="float32", always_2d=True)
    return samples


def _samples_sha256(frames):
    """The SHA-256 of samples as the table gives it: float32, little-endian, in frames of left and
    right, as a WAV file holds them."""
    return hashlib.sha256(np.ascontiguousarray(frames, dtype="<f4")).hexdigest()


def _text(value):
    """A value as the table writes it: the shortest text that reads back as the same number."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return str(np.float32(value)) if np.float32(value) == value else repr(value)
    return str(value)


def _file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# ---- One shard: runs on a thread of this process or on a Dask worker --------------------------------


@contextlib.contextmanager
def _replacing(path):
    """Yields a temporary name beside `path` to write to; when the block ends without an exception
    the file takes the place of `path`, otherwise it is removed. Either way no half-written file is
    left under `path`, and a leftover temporary one (the process killed) is recognisable by PARTIAL."""
    folder, name = os.path.split(path)
    temporary = os.path.join(folder, ".%s%s%d-%d" % (name, PARTIAL, os.getpid(), threading.get_ident()))
    try:
        yield temporary
        os.replace(temporary, path)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def _write_bytes(path, data):
    with _replacing(path) as temporary:
        with open(temporary, "wb") as f:
            f.write(data)


def _shard_renders(job, output, first, end):
    """Renders the shard's patches: yields (coded bytes, decoded frames, normalised values, row) per
    render, in order; the row holds the plain values."""
    synth, fresh = job.synth()
    libraries = output.libraries()
    for index in range(first * job.renders_per_patch, end * job.renders_per_patch):
        audio, values, normalised, row = job.render(synth, fresh, index)
        data, decoded = output.encode(audio, job.sample_rate)
        row["samples_sha256"] = _samples_sha256(decoded)
        row["libraries"] = libraries
        row.update(values)
        yield data, decoded, normalised, row


def _with_normalised(row, normalised):
    row.update({"normalised_" + id: float(v) for id, v in zip(_parameter_ids(), normalised)})
    return row


def render_shard(job, output, out, number, first, end):
    """Renders patches first to end - 1 into out as shard number `number`. Returns the shard's table
    rows and the number of renders written; a finished shard is read back, not rendered."""
    path = os.path.join(out, output.shard_file(number))
    if os.path.exists(path):
        return _read_shard(job, output, out, number), 0
    if output.container == "files":
        return _render_files(job, output, out, path, first, end)
    if output.container == "tar":
        return _render_tar(job, output, out, number, path, first, end)
    return _render_hdf5(job, output, out, number, path, first, end)


def _render_files(job, output, out, record, first, end):
    rows, written = [], 0
    for data, _, normalised, row in _shard_renders(job, output, first, end):
        name = output.audio_file(job.key(row["index"]))
        path = os.path.join(out, name)
        if not os.path.exists(path):
            _write_bytes(path, data)
            written += 1
        row.update({"file": name, "member": "", "file_sha256": hashlib.sha256(data).hexdigest(), "member_sha256": ""})
        rows.append(_with_normalised(row, normalised))
    _write_bytes(record, (json.dumps(rows, sort_keys=True, indent=0) + "\n").encode("utf-8"))
    return rows, written


def _tar_member(archive, name, data):
    info = tarfile.TarInfo(name)
    info.size, info.mtime, info.mode, info.uid, info.gid, info.uname, info.gname = len(data), 0, 0o644, 0, 0, "", ""
    archive.addfile(info, io.BytesIO(data))


def _render_tar(job, output, out, number, path, first, end):
    rows = []
    with _replacing(path) as temporary:
        with tarfile.open(temporary, "w", format=tarfile.USTAR_FORMAT) as archive:
            for data, _, normalised, row in _shard_renders(job, output, first, end):
                key = job.key(row["index"])
                row = _with_normalised(row, normalised)
                inside = {k: v for k, v in row.items() if k not in _LOCATION}
                _tar_member(archive, "%s.%s" % (key, output.format), data)
                _tar_member(archive, key + ".json", (json.dumps(inside, sort_keys=True) + "\n").encode("utf-8"))
                rows.append(row)
    return _read_shard(job, output, out, number), len(rows)


def _render_hdf5(job, output, out, number, path, first, end):
    import h5py

    items = list(_shard_renders(job, output, first, end))
    ids = _parameter_ids()
    with _replacing(path) as temporary:
        # No time stamps and a fixed layout: the same renders give the same bytes.
        with h5py.File(temporary, "w", libver="earliest", track_order=False) as f:
            f.create_dataset("audio", data=np.stack([decoded.T for _, decoded, _, _ in items]).astype(np.float32),
                             track_times=False)
            parameters = f.create_group("parameters")
            parameters.create_dataset("plain", data=np.array([[row[id] for id in ids] for *_, row in items],
                                                             dtype=np.float32), track_times=False)
            parameters.create_dataset("normalised", data=np.stack([n for _, _, n, _ in items]).astype(np.float32),
                                      track_times=False)
            parameters.create_dataset("ids", data=np.array(ids, dtype=h5py.string_dtype()), track_times=False)
            table = f.create_group("table")
            for column, kind in COLUMNS:
                if column in _LOCATION:
                    continue
                values = [row[column] for *_, row in items]
                if kind == _TEXT:
                    data = np.array(values, dtype=h5py.string_dtype())
                else:
                    data = np.array(values, dtype={_INT: np.int64, _FLOAT: np.float64, _BOOL: np.bool_}[kind])
                table.create_dataset(column, data=data, track_times=False)
    return _read_shard(job, output, out, number), len(items)


def _read_shard(job, output, out, number):
    """The rows of a finished shard, as its own file holds them."""
    name = output.shard_file(number)
    path = os.path.join(out, name)
    if output.container == "files":
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    ids = _parameter_ids()
    shard_sha256 = _file_sha256(path)
    rows = []
    if output.container == "tar":
        with tarfile.open(path, "r") as archive:
            members = archive.getmembers()
            for audio_member, row_member in zip(members[::2], members[1::2]):
                row = json.loads(archive.extractfile(row_member).read())
                data = archive.extractfile(audio_member).read()
                row.update({"file": name, "member": audio_member.name, "file_sha256": shard_sha256,
                            "member_sha256": hashlib.sha256(data).hexdigest()})
                rows.append(row)
        return rows

    import h5py

    with h5py.File(path, "r") as f:
        table = f["table"]
        columns = {}
        for column, kind in COLUMNS:
            if column in _LOCATION:
                continue
            data = table[column]
            columns[column] = list(data.asstr()[()]) if kind == _TEXT else data[()].tolist()
        plain = f["parameters/plain"][()].tolist()
        normalised = f["parameters/normalised"][()]
    for i in range(len(plain)):
        row = {column: values[i] for column, values in columns.items()}
        row.update({"file": name, "member": str(i), "file_sha256": shard_sha256, "member_sha256": ""})
        row.update(zip(ids, plain[i]))
        rows.append(_with_normalised(row, normalised[i]))
    return rows


# ---- The run ------------------------------------------------------------------------------------------


def _write_atomically(path, text):
    with _replacing(path) as temporary:
        with open(temporary, "w", encoding="utf-8", newline="") as f:
            f.write(text)


def _manifest(job, output):
    return {
        "dataset": "surla",
        "version": surla.__version__,
        "sample_rate": job.sample_rate,
        "seed": job.seed,
        "arguments": dict(job.arguments(), **output.arguments()),
        "renders": job.total,
        "shards": len(range(0, job.count, output.shard_size)),
        "table": TABLE,
        "parameters": _parameter_ids(),
        "parameter_space": [dict(spec._asdict(), mapping=spec.mapping) for spec in surla.param_space()],
    }


def _manifest_text(job, output):
    return json.dumps(_manifest(job, output), indent=2, sort_keys=True) + "\n"


def _prepare_folder(out, job, output):
    """Makes the folder or checks that it holds this very job; removes what stopped runs left."""
    manifest = _manifest_text(job, output)
    manifest_path = os.path.join(out, MANIFEST)
    if os.path.exists(out) and not os.path.isdir(out):
        raise ValueError("%s is not a folder" % out)
    if os.path.isdir(out) and os.listdir(out):
        if not os.path.isfile(manifest_path):
            raise ValueError("%s is not empty and holds no dataset; give a new or an empty folder" % out)
        with open(manifest_path, encoding="utf-8") as f:
            if f.read() != manifest:
                raise ValueError("%s holds a dataset made with other arguments or another version; give the same "
                                 "arguments to finish it, or another folder" % out)
    folders = [out, os.path.join(out, SHARDS)] + [os.path.join(out, AUDIO)] * (output.container == "files")
    if job.states:
        folders.append(os.path.join(out, STATES))
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name.startswith(".") and PARTIAL in name:
                os.remove(os.path.join(folder, name))
    for i, state in enumerate(job.states or ()):
        path = os.path.join(out, STATES, "%06d.state" % i)
        if not os.path.isfile(path):
            _write_bytes(path, state)
    if not os.path.isfile(manifest_path):
        _write_atomically(manifest_path, manifest)


def _columns(job, output):
    columns = [c for c, _ in COLUMNS]
    if not job.split:
        columns.remove("split")
    if job.min_loudness is None:
        columns.remove("redraws")
    if output.dedupe:
        columns.insert(columns.index("samples_sha256") + 1, "duplicate_of")
    ids = _parameter_ids()
    return columns + ids + ["normalised_" + id for id in ids]


def _mark_duplicates(rows):
    """Each render whose decoded samples an earlier one has: the first such render's index. By index,
    so the result does not depend on which worker finished first."""
    first = {}
    for row in rows:
        row["duplicate_of"] = first.setdefault(row["samples_sha256"], row["index"])
        if row["duplicate_of"] == row["index"]:
            row["duplicate_of"] = ""


def _table(job, output, rows):
    columns = _columns(job, output)
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    for row in rows:
        writer.writerow([_text(row[c]) for c in columns])
    return text.getvalue()


class _Progress:
    """A bar on a terminal (tqdm), a function of the caller's, or nothing."""

    def __init__(self, progress, total):
        self.callback = progress if callable(progress) else None
        self.bar = None
        if progress is True or (progress is None and sys.stderr.isatty()):
            import tqdm

            self.bar = tqdm.tqdm(total=total, unit="render", file=sys.stderr)
        self.done, self.total = 0, total

    def advance(self, renders):
        self.done += renders
        if self.bar is not None:
            self.bar.update(renders)
        if self.callback is not None:
            self.callback(self.done, self.total)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _default_workers():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def build(out, count=None, *, seed=1, source="random", states=None, notes=(60,), velocities=(100,),
          durations=(1.0,), length=3.0, sample_rate=48000, block_size=512, freeze=None, vary=None,
          min_loudness=None, split=None, exact=EXACT_BY_DEFAULT, format="wav", bits=24, container="files",
          shard_size=8, dedupe=False, workers=None, scheduler=None, client=None, progress=None):
    """Renders a dataset into the folder `out` (see the module's help) and returns a Summary.

    count        number of patches (all of the factory bank or of the states by default)
    seed         seed of the randomizer's patches and of the instrument's own random sources
    source       "random", "factory", or "states" (implied by `states`)
    states       saved states (bytes, or files' paths) to take the patches from
    notes, velocities, durations
                 what each patch plays, one note per render: every combination, durations in seconds
    length       seconds rendered per render
    sample_rate, block_size
                 as surla.Synth's
    freeze       parameters held at a plain value: {"reverb": 0} or ["reverb=0"]
    vary         parameters drawn anew for every patch (seeded), uniformly between two plain values
                 or on a log scale: {"depth": (200, 8000, "log")} or ["depth=200:8000:log"]
    min_loudness a floor in dBFS (RMS over both channels): a random patch whose render is quieter is
                 drawn again from the next seed of its own sequence, at most REDRAW_CAP times
    split        shares of train, valid and test ("0.9,0.05,0.05"): each patch's split is fixed by a
                 hash of the seed and the patch, so a larger count keeps it
    exact        the engine's exact mode: the same samples on every x86-64 and aarch64 processor
    format, bits the codec: "wav" (16, 24 or 32 bits, 32 being floating point) or "flac" (16 or 24);
                 HDF5 shards hold the samples as the WAV codec at that depth decodes them
    container    "files" (one audio file per render), "hdf5" or "tar" (one file per shard)
    shard_size   patches per shard (the unit of work handed out, and of an HDF5 or tar file)
    dedupe       mark each render whose samples an earlier one has (the duplicate_of column)
    workers      threads on this machine (every core by default)
    scheduler    address of a Dask scheduler ("tcp://host:8786") to run the shards on its workers
    client       a dask.distributed.Client to run them on instead
    progress     True for a bar, False for none, None for a bar when stderr is a terminal, or a
                 function called with (renders done, renders in all) as shards finish

    Raises ValueError for arguments that cannot make a dataset, or a folder that holds another, before
    anything is rendered.
    """
    job = Job(count, seed=seed, source=source, states=states, notes=notes, velocities=velocities,
              durations=durations, length=length, sample_rate=sample_rate, block_size=block_size, freeze=freeze,
              vary=vary, min_loudness=min_loudness, split=split, exact=exact)
    output = _Output(format, bits, container, shard_size, dedupe)
    if container == "hdf5":
        try:
            import h5py  # noqa: F401
        except ImportError:
            raise ValueError("the hdf5 container needs h5py (Debian's python3-h5py)") from None
    if sum(x is not None for x in (workers, scheduler, client)) > 1:
        raise ValueError("give one of workers, scheduler and client")
    if workers is not None:
        workers = _whole(workers, "workers", 1, 4096)
    if not isinstance(out, (str, os.PathLike)) or not os.fspath(out):
        raise ValueError("out must be a folder's path")
    out = os.fspath(out)

    own_client = None
    if scheduler is not None:
        from dask.distributed import Client

        try:
            client = own_client = Client(scheduler, timeout=30)
        except (OSError, TimeoutError) as e:
            raise ValueError("cannot reach the Dask scheduler at %s: %s" % (scheduler, e)) from None

    try:
        _prepare_folder(out, job, output)
        shards = [(n, first, min(first + output.shard_size, job.count))
                  for n, first in enumerate(range(0, job.count, output.shard_size))]
        results = [None] * len(shards)
        bar = _Progress(progress, job.total)
        try:
            for number, (rows, written) in _run(job, output, out, shards, workers, client):
                results[number] = (rows, written)
                bar.advance(len(rows))
        finally:
            bar.close()

        rows = [row for shard_rows, _ in results for row in shard_rows]
        if output.dedupe:
            _mark_duplicates(rows)
        # A finished dataset's table is left as it is, so that finishing it again writes nothing.
        text, path = _table(job, output, rows), os.path.join(out, TABLE)
        if not os.path.isfile(path) or open(path, encoding="utf-8", newline="").read() != text:
            _write_atomically(path, text)
        written = sum(r for _, r in results)
        return Summary(out, job.total, written, job.total - written)
    finally:
        if own_client is not None:
            own_client.close()


def _run(job, output, out, shards, workers, client):
    """Yields (shard number, result) as shards finish, in whatever order."""
    if client is not None:
        from dask.distributed import as_completed

        run = uuid.uuid4().hex
        futures = [client.submit(render_shard, job, output, out, n, first, end, key="surla-shard-%s-%d" % (run, n),
                                 pure=False) for n, first, end in shards]
        numbers = {f.key: i for i, f in enumerate(futures)}
        try:
            for future in as_completed(futures):
                yield numbers[future.key], future.result()
        finally:
            client.cancel(futures)
        return

    workers = workers or _default_workers()
    if workers == 1:
        for n, first, end in shards:
            yield n, render_shard(job, output, out, n, first, end)
        return

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="surla-dataset") as pool:
        futures = {pool.submit(render_shard, job, output, out, n, first, end): n for n, first, end in shards}
        try:
            for future in concurrent.futures.as_completed(futures):
                yield futures[future], future.result()
        finally:
            for future in futures:
                future.cancel()


# ---- Items on the fly ---------------------------------------------------------------------------------


class Renders:
    """The renders of a dataset made on demand, for a PyTorch DataLoader or any loop: nothing is
    written to disk.

        renders = surla.dataset.Renders(1000, seed=7, notes=[48, 60, 72], length=2.0)
        audio, normalised, row = renders[5]

    Takes the arguments of build() that shape the renders (count, seed, source, states, notes,
    velocities, durations, length, sample_rate, block_size, freeze, vary, min_loudness, split, exact);
    the others, which say how files are written or work is spread, raise TypeError, and so does
    dedupe, which needs every render at once.

    len() is the number of renders; item i is (audio, normalised, row): the float32 samples of
    render i, shape (2, n); its patch's normalised parameters, float32, shape (P,) in the order of
    surla.param_space(); and its row of the table as a dict (no file columns). Item i is the same
    whenever and wherever it is asked for, and equal to the samples build() renders before coding.

    A map-style dataset for torch.utils.data.DataLoader, with worker processes started by fork or
    spawn: it makes its instrument only when an item is first asked for, in the process that asks,
    and leaves it behind when pickled. The module does not need torch.
    """

    def __init__(self, count=None, *, seed=1, source="random", states=None, notes=(60,), velocities=(100,),
                 durations=(1.0,), length=3.0, sample_rate=48000, block_size=512, freeze=None, vary=None,
                 min_loudness=None, split=None, exact=EXACT_BY_DEFAULT, **others):
        for name in sorted(others):
            if name in OUTPUT_ARGUMENTS:
                raise TypeError("Renders() makes its items in memory; %r is an argument of build()" % name)
            raise TypeError("Renders() got an unexpected keyword argument %r" % name)
        self.job = Job(count, seed=seed, source=source, states=states, notes=notes, velocities=velocities,
                       durations=durations, length=length, sample_rate=sample_rate, block_size=block_size,
                       freeze=freeze, vary=vary, min_loudness=min_loudness, split=split, exact=exact)
        self._synth = None
        self._owner = None

    def __len__(self):
        return self.job.total

    def __getitem__(self, index):
        if isinstance(index, bool) or not isinstance(index, (int, np.integer)):
            raise TypeError("Renders are indexed by a whole number, not %s" % type(index).__name__)
        total = self.job.total
        if not -total <= index < total:
            raise IndexError("render %d of %d" % (index, total))
        index = int(index) % total
        # One instrument per process (and per thread): a forked worker makes its own.
        owner = (os.getpid(), threading.get_ident())
        if self._owner != owner:
            self._synth, self._owner = self.job.synth(), owner
        synth, fresh = self._synth
        audio, values, normalised, row = self.job.render(synth, fresh, index)
        row.update(values)
        return audio, normalised, _with_normalised(row, normalised)

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_synth"] = state["_owner"] = None
        return state

    def __repr__(self):
        return "<surla.dataset.Renders: %d renders of %g s at %d Hz>" % (len(self), self.job.length,
                                                                         self.job.sample_rate)


# ---- Verifying ----------------------------------------------------------------------------------------


class Verification:
    """What verify found: the rows checked, how many match, every mismatch (with why), the rows made
    by another version or on another instruction set (not comparable), and the sample's seed."""

    def __init__(self, checked, matched, mismatches, not_comparable, seed):
        self.checked, self.matched, self.mismatches = checked, matched, mismatches
        self.not_comparable, self.seed = not_comparable, seed

    @property
    def ok(self):
        return not self.mismatches

    def __repr__(self):
        return "<surla.dataset.Verification: %d rows, %d mismatches, %d not comparable>" % (
            self.checked, len(self.mismatches), len(self.not_comparable))


def _load(out):
    """The job and the output of the dataset in `out`, as its manifest records them."""
    path = os.path.join(out, MANIFEST)
    try:
        with open(path, encoding="utf-8") as f:
            manifest = json.load(f)
    except OSError as e:
        raise ValueError("%s holds no dataset: %s" % (out, e.strerror or e)) from None
    arguments = dict(manifest["arguments"])
    states = arguments.pop("states")
    if states is not None:
        files = [os.path.join(out, STATES, "%06d.state" % i) for i in range(len(states))]
        arguments["states"] = [_state_bytes(f, i) for i, f in enumerate(files)]
        for i, (state, digest) in enumerate(zip(arguments["states"], states)):
            if hashlib.sha256(state).hexdigest() != digest:
                raise ValueError("%s: state %d is not the one the dataset was made from" % (out, i))
    arguments.pop("redraw_cap", None)
    try:
        output = _Output(**{k: arguments.pop(k) for k in ("format", "bits", "container", "shard_size", "dedupe")})
        job = Job(**arguments)
    except (KeyError, TypeError):
        job = None
    if job is None or _manifest_text(job, output) != json.dumps(manifest, indent=2, sort_keys=True) + "\n":
        raise ValueError("%s was made by another version (%s); this is %s" % (out, manifest.get("version"),
                                                                              surla.__version__))
    return job, output


def _stored_samples(out, row, output, opened):
    """The stored samples of a row and the SHA-256 of the bytes they come from (the file, or the tar
    member); raises OSError when the file is missing."""
    path = os.path.join(out, row["file"])
    if output.container == "files":
        with open(path, "rb") as f:
            data = f.read()
        return _decode(data), hashlib.sha256(data).hexdigest()
    if output.container == "tar":
        if path not in opened:
            opened[path] = tarfile.open(path, "r")
        data = opened[path].extractfile(row["member"]).read()
        return _decode(data), hashlib.sha256(data).hexdigest()
    import h5py

    if path not in opened:
        opened[path] = h5py.File(path, "r")
    return np.ascontiguousarray(opened[path]["audio"][int(row["member"])].T), ""


def verify(out, sample=None, seed=None, progress=None):
    """Renders rows of the dataset in `out` again and compares them with what it holds; returns a
    Verification.

    Every file's SHA-256 is compared with the table's, the stored samples with the table's SHA-256 of
    them, and a new render (coded as the dataset codes it) with the stored samples. `sample` checks
    that many rows, drawn with `seed` (a new seed by default, reported), instead of all of them. Rows
    made by another version of Surla, and rows made outside the exact mode on another architecture,
    instruction set or transform, are not comparable and are counted apart.
    """
    job, output = _load(out)
    with open(os.path.join(out, TABLE), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    if sample is not None:
        sample = _whole(sample, "sample", 1, 10 ** 12)
    if seed is None:
        seed = random.SystemRandom().randrange(2 ** 32)
    chosen = rows if sample is None or sample >= len(rows) else [
        rows[i] for i in sorted(random.Random(seed).sample(range(len(rows)), sample))]

    synth, fresh = job.synth()
    here = synth.arithmetic
    ids = _parameter_ids()
    file_sums, opened, mismatches, not_comparable, matched = {}, {}, [], [], 0
    try:
        for done, row in enumerate(chosen):
            index = int(row["index"])
            where = "render %d (%s%s)" % (index, row["file"], ":" + row["member"] if row["member"] else "")
            # The exact mode gives the same samples on every processor; otherwise the machine must be
            # of the same kind.
            exact = row["exact"] == "true" and here["exact"]
            machine = (platform.machine(), here["voice_target"], here["transform"])
            if row["version"] != surla.__version__ or (
                    not exact and (row["architecture"], row["voice_target"], row["transform"]) != machine):
                not_comparable.append("%s: made by %s on %s with %s voices and the %s transform" % (
                    where, row["version"], row["architecture"], row["voice_target"], row["transform"]))
                continue

            path = os.path.join(out, row["file"])
            if path not in file_sums:
                file_sums[path] = _file_sha256(path) if os.path.isfile(path) else None
            if file_sums[path] is None:
                mismatches.append("%s: the file is missing" % where)
                continue
            if file_sums[path] != row["file_sha256"]:
                mismatches.append("%s: the file's SHA-256 is not the table's" % where)
            try:
                stored, member_sum = _stored_samples(out, row, output, opened)
            except (OSError, KeyError, RuntimeError, tarfile.TarError, soundfile.LibsndfileError) as e:
                mismatches.append("%s: the render cannot be read: %s" % (where, e))
                continue
            if row["member_sha256"] and member_sum != row["member_sha256"]:
                mismatches.append("%s: the member's SHA-256 is not the table's" % where)
            if _samples_sha256(stored) != row["samples_sha256"]:
                mismatches.append("%s: the stored samples are not those the table's SHA-256 is of" % where)

            redraw = int(row["redraws"]) if "redraws" in row else 0
            audio, values, _, _ = job.render(synth, fresh, index, redraw=redraw)
            _, again = output.encode(audio, job.sample_rate)
            if _samples_sha256(again) != row["samples_sha256"]:
                if again.shape == stored.shape:
                    difference = float(np.max(np.abs(again.astype(np.float64) - stored)))
                    mismatches.append("%s: a new render differs from the stored samples by up to %.3g" % (
                        where, difference))
                else:
                    mismatches.append("%s: a new render has %s samples, the stored one %s" % (
                        where, again.shape, stored.shape))
            changed = [id for id in ids if np.float32(row[id]) != np.float32(values[id])]
            if changed:
                mismatches.append("%s: the table's %s differ from the patch drawn again" % (where, ", ".join(changed)))
            matched += not mismatches or not mismatches[-1].startswith(where + ":")
            if progress is not None:
                progress(done + 1, len(chosen))
    finally:
        for handle in opened.values():
            handle.close()
    return Verification(len(chosen), matched, mismatches, not_comparable, seed)


# ---- Command line -------------------------------------------------------------------------------------


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m surla.dataset",
        description="Renders many patches of Surla, each playing notes, into audio files or array shards and a "
                    "table. 'python3 -m surla.dataset verify DIR' renders a dataset's rows again and compares them.",
        epilog="The folder gets manifest.json, the audio (audio/ with one file per render, or shards/ with one HDF5 "
               "or tar file per shard) and renders.csv with a row per render. The same arguments give the same "
               "files whatever the workers; run the same command again to finish a run that was stopped.")
    parser.add_argument("--out", required=True, metavar="DIR", help="folder of the dataset (made if missing)")
    parser.add_argument("--count", type=int, metavar="N",
                        help="number of patches (all of the factory bank or of the states by default)")
    parser.add_argument("--seed", type=int, default=1, metavar="S",
                        help="seed of the random patches and of the instrument's own random sources (default 1)")
    parser.add_argument("--source", choices=("random", "factory"), default=None,
                        help="where the patches come from (default random)")
    parser.add_argument("--states", nargs="+", metavar="FILE", help="take the patches from these saved states")
    parser.add_argument("--notes", nargs="+", type=int, default=[60], metavar="NOTE",
                        help="MIDI notes each patch plays, one per render (default 60)")
    parser.add_argument("--velocities", nargs="+", type=int, default=[100], metavar="V",
                        help="velocities, 1 to 127 (default 100)")
    parser.add_argument("--durations", nargs="+", type=float, default=[1.0], metavar="SECONDS",
                        help="how long each note is held (default 1)")
    parser.add_argument("--length", type=float, default=3.0, metavar="SECONDS",
                        help="seconds rendered per render (default 3)")
    parser.add_argument("--rate", type=int, default=48000, metavar="HZ", help="sample rate (default 48000)")
    parser.add_argument("--block", type=int, default=512, metavar="N", help="samples per block (default 512)")
    parser.add_argument("--freeze", action="append", metavar="ID=VALUE",
                        help="hold a parameter at a plain value in every patch (repeatable)")
    parser.add_argument("--vary", action="append", metavar="ID=LOW:HIGH[:log]",
                        help="draw a parameter anew for every patch, seeded, between two plain values, "
                             "on a log scale with :log (repeatable)")
    parser.add_argument("--min-loudness", type=float, metavar="DB",
                        help="draw a random patch again while its render's RMS level stays below DB dBFS "
                             "(at most %d times)" % REDRAW_CAP)
    parser.add_argument("--split", metavar="TRAIN,VALID,TEST",
                        help="shares of the train, valid and test splits, e.g. 0.9,0.05,0.05, chosen per patch")
    parser.add_argument("--dedupe", action="store_true",
                        help="mark each render whose samples an earlier one has (duplicate_of column)")
    parser.add_argument("--exact", action=argparse.BooleanOptionalAction, default=EXACT_BY_DEFAULT,
                        help="render in the engine's exact mode, the same samples on every x86-64 and aarch64 "
                             "processor (default: %s)" % ("on" if EXACT_BY_DEFAULT else "off"))
    parser.add_argument("--container", choices=CONTAINERS, default="files",
                        help="one audio file per render, or one HDF5 or tar file per shard (default files)")
    parser.add_argument("--format", choices=sorted(FORMATS), default="wav", help="audio codec (default wav)")
    parser.add_argument("--bits", type=int, default=24, metavar="BITS",
                        help="16 or 24, or 32 for floating-point WAV (default 24)")
    parser.add_argument("--workers", type=int, metavar="W", help="threads on this machine (default: every core)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on a Dask cluster through its scheduler, e.g. tcp://host:8786")
    parser.add_argument("--shard-size", type=int, default=8, metavar="P", help="patches per shard (default 8)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar and no summary")
    return parser


def _verify_parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m surla.dataset verify",
        description="Renders the rows of a dataset again and compares them with its files and table. The exit "
                    "status is 1 when a row does not match. Rows made by another version, on another architecture "
                    "or instruction set are reported as not comparable.")
    parser.add_argument("folder", metavar="DIR", help="folder of the dataset")
    parser.add_argument("--sample", type=int, metavar="K", help="check K rows drawn at random (default: all)")
    parser.add_argument("--seed", type=int, metavar="S", help="seed of the sample (default: a new one, printed)")
    return parser


def _main_verify(argv):
    parser = _verify_parser()
    args = parser.parse_args(argv)
    try:
        found = verify(args.folder, args.sample, args.seed)
    except ValueError as e:
        parser.error(str(e))
    if args.sample is not None:
        print("sample of %d rows, seed %d" % (found.checked, found.seed))
    for line in found.mismatches:
        print("mismatch: " + line)
    for line in found.not_comparable:
        print("not comparable: " + line)
    print("%d rows checked: %d match, %d do not, %d not comparable" % (
        found.checked, found.matched, found.checked - found.matched - len(found.not_comparable),
        len(found.not_comparable)))
    return 0 if found.ok else 1


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["verify"]:
        return _main_verify(argv[1:])

    parser = _parser()
    args = parser.parse_args(argv)
    if args.workers is not None and args.scheduler is not None:
        parser.error("give either --workers or --scheduler")
    if args.states is not None and args.source is not None:
        parser.error("--states takes the patches from the states; --source does not go with it")
    if args.scheduler is not None and not re.match(r"^[a-z]+://", args.scheduler):
        parser.error("--scheduler needs an address such as tcp://host:8786, not %r" % args.scheduler)

    try:
        summary = build(args.out, args.count, seed=args.seed, source=args.source or "random", states=args.states,
                        notes=args.notes, velocities=args.velocities, durations=args.durations, length=args.length,
                        sample_rate=args.rate, block_size=args.block, freeze=args.freeze, vary=args.vary,
                        min_loudness=args.min_loudness, split=args.split, exact=args.exact, format=args.format,
                        bits=args.bits, container=args.container, shard_size=args.shard_size, dedupe=args.dedupe,
                        workers=args.workers, scheduler=args.scheduler, progress=False if args.quiet else None)
    except ValueError as e:
        parser.error(str(e))
    except KeyboardInterrupt:
        print("surla.dataset: stopped; run the same command again to render what is missing", file=sys.stderr)
        return 130

    if not args.quiet:
        print("%d renders in %s: %d rendered now, %d already there" % (summary.total, summary.out, summary.rendered,
                                                                        summary.kept))
    return 0


if __name__ == "__main__":
    sys.exit(main())
