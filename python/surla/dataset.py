# SPDX-License-Identifier: AGPL-3.0-or-later
"""Datasets of Surla's sound: many patches, each playing notes, rendered into audio files and a table.

    python3 -m surla.dataset --out DIR [--count N] [--seed S] [--workers W | --scheduler ADDRESS] ...

or from Python, surla.dataset.build(out, count, seed=..., ...). A dataset is

    DIR/manifest.json   what was asked for: version, sample rate, seed and every argument that shapes
                        the result; written first
    DIR/audio/NNNNNN.wav (or .flac)
                        one file per render, numbered in order: patch by patch, and within a patch
                        note by note, velocity by velocity, duration by duration
    DIR/renders.csv     one row per render: its file, the patch, the note and the settings, and every
                        parameter's plain value; written last, so a run that has it is complete

Patches come from the randomizer (each from a seed derived from --seed and its number), the factory
bank or a list of saved states. Every render is a fresh instrument with that patch playing one note,
with --seed as the instrument's own seed (detune, noise, the reverb's response).

The same arguments give the same bytes in every file, whatever the number of workers, wherever they
run and in whatever order they finish. A run that is stopped (Ctrl-C, a lost machine, a kill) can be
started again with the same arguments: it renders only the files that are missing. Files appear only
whole: each is written under a hidden temporary name and renamed when complete, and temporary files
that a stopped run left behind are removed by the next.

Work is cut into shards of --shard-size patches. On one machine the shards run on threads, one per
core by default (the instrument renders without holding the interpreter's lock). With --scheduler, or
a dask.distributed.Client passed to build(), they run on the workers of a Dask cluster, each worker
writing the files of its own shards; DIR must then be a folder all of them and this process see.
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
import re
import sys
import threading
import uuid

import numpy as np
import soundfile

import surla

__all__ = ["build", "Job", "Summary", "main"]

FORMATS = {"wav": "WAV", "flac": "FLAC"}
SUBTYPES = {16: "PCM_16", 24: "PCM_24", 32: "FLOAT"}
SOURCES = ("random", "factory", "states")

MANIFEST = "manifest.json"
TABLE = "renders.csv"
AUDIO = "audio"

# Temporary files are hidden and carry this mark, so that a later run can find and remove them.
PARTIAL = ".partial-"

# libsndfile's command that leaves out the PEAK chunk of floating-point WAV files, which holds the
# time of writing and would make equal renders give different bytes.
_SFC_SET_ADD_PEAK_CHUNK = 0x1050


class Job:
    """What a dataset is made of; checked as a whole when made, so that nothing starts with a mistake.

    Every argument shapes the result and goes into the manifest; how the work is spread (workers, a
    scheduler, shards) does not.
    """

    def __init__(self, count=None, *, seed=1, source="random", states=None, notes=(60,), velocities=(100,),
                 durations=(1.0,), length=3.0, sample_rate=48000, block_size=512, format="wav", bits=24):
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
        if self.length > surla.MAX_RENDER_SECONDS:
            raise ValueError("length must be at most %g seconds" % surla.MAX_RENDER_SECONDS)
        self.sample_rate = _whole(sample_rate, "sample_rate", 8000, 384000)
        self.block_size = _whole(block_size, "block_size", 1, 8192)
        if format not in FORMATS:
            raise ValueError("format must be one of %s, not %r" % (", ".join(FORMATS), format))
        self.format = format
        self.bits = _whole(bits, "bits", 0, 64)
        if self.bits not in SUBTYPES or (format == "flac" and self.bits == 32):
            raise ValueError("bits must be 16 or 24%s, not %d" % (" or 32 (floating point)" if format == "wav" else "",
                                                                  self.bits))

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
            "sample_rate": self.sample_rate, "block_size": self.block_size, "format": self.format,
            "bits": self.bits,
            "states": [hashlib.sha256(s).hexdigest() for s in self.states] if self.states else None,
        }

    def manifest(self):
        return {
            "dataset": "surla",
            "version": surla.__version__,
            "sample_rate": self.sample_rate,
            "seed": self.seed,
            "arguments": self.arguments(),
            "renders": self.total,
            "audio": AUDIO,
            "table": TABLE,
            "parameters": surla.Synth().keys(),
        }

    def file_name(self, index):
        width = max(6, len(str(self.total - 1)))
        return "%s/%0*d.%s" % (AUDIO, width, index, self.format)

    def patch_seed(self, patch):
        """The randomizer's seed for patch number `patch`: from the job's seed and the number alone."""
        digest = hashlib.blake2b(b"surla dataset patch %d %d" % (self.seed, patch), digest_size=8).digest()
        return int.from_bytes(digest, "little", signed=True)

    def shards(self, shard_size):
        return [(first, min(first + shard_size, self.count)) for first in range(0, self.count, shard_size)]


class Summary:
    """What a run did: renders in the dataset, how many it rendered, how many were there already."""

    def __init__(self, out, total, rendered, kept):
        self.out, self.total, self.rendered, self.kept = out, total, rendered, kept

    def __repr__(self):
        return "<surla.dataset.Summary %s: %d renders, %d rendered now, %d already there>" % (
            self.out, self.total, self.rendered, self.kept)


def _whole(value, what, lowest, highest):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError("%s must be a whole number, not %r" % (what, value))
    if not lowest <= value <= highest:
        raise ValueError("%s must be %d to %d, not %d" % (what, lowest, highest, value))
    return int(value)


def _seconds(value, what, above_zero=False):
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError("%s must be a number of seconds, not %r" % (what, value))
    value = float(value)
    if not math.isfinite(value) or value < 0 or (above_zero and value == 0):
        raise ValueError("%s must be a finite number of seconds %s, not %r"
                         % (what, "above 0" if above_zero else "0 or more", value))
    return value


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


def _text(value):
    """A value as the table writes it: the shortest text that reads back as the same number."""
    if isinstance(value, float):
        return str(np.float32(value)) if np.float32(value) == value else repr(value)
    return str(value)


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


def _write_audio(path, audio, job):
    """Writes the file under a temporary name beside it and renames it into place when complete."""
    with _replacing(path) as temporary:
        with soundfile.SoundFile(temporary, "w", job.sample_rate, 2, subtype=SUBTYPES[job.bits],
                                 format=FORMATS[job.format]) as f:
            if job.bits == 32:
                soundfile._snd.sf_command(f._file, _SFC_SET_ADD_PEAK_CHUNK, soundfile._ffi.NULL, 0)
            f.write(np.ascontiguousarray(audio.T))


def _set_up(synth, job, patch):
    """Gives a synth in a new synth's state patch number `patch`; what the table says about it."""
    if job.source == "random":
        seed = job.patch_seed(patch)
        synth.randomize(seed)
        return {"patch_source": "random", "patch_name": "", "patch_seed": seed}
    if job.source == "factory":
        name = surla.patch_names()[patch]
        synth.load_patch(name)
        return {"patch_source": "factory", "patch_name": name, "patch_seed": ""}
    synth.state = job.states[patch]
    return {"patch_source": "states", "patch_name": "state %d" % patch, "patch_seed": ""}


def render_shard(job, out, first, end):
    """Renders patches first to end - 1 into out, skipping files that are there. Returns the shard's
    table rows and the number of files it rendered."""
    rows, rendered = [], 0
    index = first * job.renders_per_patch
    # One synth for the shard, so that the reverb's response is built once: each patch starts from
    # the state of a new synth, and each render plays as on a new synth.
    synth = surla.Synth(job.sample_rate, job.block_size, job.seed)
    new = synth.state
    for patch in range(first, end):
        synth.state = new
        described = _set_up(synth, job, patch)
        values = synth.to_dict()
        for note in job.notes:
            for velocity in job.velocities:
                for duration in job.durations:
                    name = job.file_name(index)
                    path = os.path.join(out, name)
                    if not os.path.exists(path):
                        audio = synth.render([(note, velocity, 0.0, duration)], seconds=job.length, tail=False)
                        _write_audio(path, audio, job)
                        rendered += 1
                    row = {"file": name, "index": index, "patch": patch}
                    row.update(described)
                    row.update({"note": note, "velocity": velocity, "duration": duration, "seconds": job.length,
                                "sample_rate": job.sample_rate, "block_size": job.block_size, "seed": job.seed})
                    row.update(values)
                    rows.append(row)
                    index += 1
    return rows, rendered


# ---- The run ------------------------------------------------------------------------------------------


def _write_atomically(path, text):
    with _replacing(path) as temporary:
        with open(temporary, "w", encoding="utf-8", newline="") as f:
            f.write(text)


def _prepare_folder(out, job):
    """Makes the folder or checks that it holds this very job; removes what stopped runs left."""
    manifest = json.dumps(job.manifest(), indent=2, sort_keys=True) + "\n"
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
    os.makedirs(os.path.join(out, AUDIO), exist_ok=True)
    for folder in (out, os.path.join(out, AUDIO)):
        for name in os.listdir(folder):
            if name.startswith(".") and PARTIAL in name:
                os.remove(os.path.join(folder, name))
    if not os.path.isfile(manifest_path):
        _write_atomically(manifest_path, manifest)


def _table(job, rows):
    columns = ["file", "index", "patch", "patch_source", "patch_name", "patch_seed", "note", "velocity", "duration",
               "seconds", "sample_rate", "block_size", "seed"] + surla.Synth().keys()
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
          durations=(1.0,), length=3.0, sample_rate=48000, block_size=512, format="wav", bits=24, workers=None,
          scheduler=None, client=None, shard_size=8, progress=None):
    """Renders a dataset into the folder `out` (see the module's help) and returns a Summary.

    count        number of patches (all of the factory bank or of the states by default)
    seed         seed of the randomizer's patches and of the instrument's own random sources
    source       "random", "factory", or "states" (implied by `states`)
    states       saved states (bytes, or files' paths) to take the patches from
    notes, velocities, durations
                 what each patch plays, one note per render: every combination, durations in seconds
    length       seconds rendered per file
    sample_rate, block_size
                 as surla.Synth's
    format, bits "wav" (16, 24 or 32 bits, 32 being floating point) or "flac" (16 or 24)
    workers      threads on this machine (every core by default)
    scheduler    address of a Dask scheduler ("tcp://host:8786") to run the shards on its workers
    client       a dask.distributed.Client to run them on instead
    shard_size   patches per shard (the unit of work handed out)
    progress     True for a bar, False for none, None for a bar when stderr is a terminal, or a
                 function called with (renders done, renders in all) as shards finish

    Raises ValueError for arguments that cannot make a dataset, or a folder that holds another, before
    anything is rendered.
    """
    job = Job(count, seed=seed, source=source, states=states, notes=notes, velocities=velocities,
              durations=durations, length=length, sample_rate=sample_rate, block_size=block_size, format=format,
              bits=bits)
    shard_size = _whole(shard_size, "shard_size", 1, 10 ** 9)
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
        _prepare_folder(out, job)
        shards = job.shards(shard_size)
        results = [None] * len(shards)
        bar = _Progress(progress, job.total)
        try:
            for number, (rows, rendered) in _run(job, out, shards, workers, client):
                results[number] = (rows, rendered)
                bar.advance(len(rows))
        finally:
            bar.close()

        rows = [row for shard_rows, _ in results for row in shard_rows]
        _write_atomically(os.path.join(out, TABLE), _table(job, rows))
        rendered = sum(r for _, r in results)
        return Summary(out, job.total, rendered, job.total - rendered)
    finally:
        if own_client is not None:
            own_client.close()


def _run(job, out, shards, workers, client):
    """Yields (shard number, result) as shards finish, in whatever order."""
    if client is not None:
        from dask.distributed import as_completed

        run = uuid.uuid4().hex
        futures = [client.submit(render_shard, job, out, first, end, key="surla-shard-%s-%d" % (run, n), pure=False)
                   for n, (first, end) in enumerate(shards)]
        numbers = {f.key: i for i, f in enumerate(futures)}
        try:
            for future in as_completed(futures):
                yield numbers[future.key], future.result()
        finally:
            client.cancel(futures)
        return

    workers = workers or _default_workers()
    if workers == 1:
        for number, (first, end) in enumerate(shards):
            yield number, render_shard(job, out, first, end)
        return

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="surla-dataset") as pool:
        futures = {pool.submit(render_shard, job, out, first, end): n for n, (first, end) in enumerate(shards)}
        try:
            for future in concurrent.futures.as_completed(futures):
                yield futures[future], future.result()
        finally:
            for future in futures:
                future.cancel()


# ---- Command line -------------------------------------------------------------------------------------


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m surla.dataset",
        description="Renders many patches of Surla, each playing notes, into audio files and a table.",
        epilog="The folder gets manifest.json, audio/ with one file per render and renders.csv with a row per "
               "render. The same arguments give the same files whatever the workers; run the same command again "
               "to finish a run that was stopped.")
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
                        help="seconds rendered per file (default 3)")
    parser.add_argument("--rate", type=int, default=48000, metavar="HZ", help="sample rate (default 48000)")
    parser.add_argument("--block", type=int, default=512, metavar="N", help="samples per block (default 512)")
    parser.add_argument("--format", choices=sorted(FORMATS), default="wav", help="audio format (default wav)")
    parser.add_argument("--bits", type=int, default=24, metavar="BITS",
                        help="16 or 24, or 32 for floating-point WAV (default 24)")
    parser.add_argument("--workers", type=int, metavar="W", help="threads on this machine (default: every core)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on a Dask cluster through its scheduler, e.g. tcp://host:8786")
    parser.add_argument("--shard-size", type=int, default=8, metavar="P", help="patches per shard (default 8)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar and no summary")
    return parser


def main(argv=None):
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
                        sample_rate=args.rate, block_size=args.block, format=args.format, bits=args.bits,
                        workers=args.workers, scheduler=args.scheduler, shard_size=args.shard_size,
                        progress=False if args.quiet else None)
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
