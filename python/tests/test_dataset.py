# SPDX-License-Identifier: AGPL-3.0-or-later
"""Datasets: the same files whatever runs them, a stopped run finished by the next, the patches drawn
as asked (frozen, varied, drawn again below a loudness floor, split), arguments refused before any
work, and verify catching what changed."""

import csv
import hashlib
import json
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import surla
import surla.dataset as dataset
from conftest import table, tree

# Small enough to run often: 5 random patches x 2 notes at a low rate, in shards of 2 patches.
JOB = dict(count=5, seed=9, notes=[48, 67], durations=[0.2], length=0.4, sample_rate=16000, shard_size=2)
ARGS = ["--count", "5", "--seed", "9", "--notes", "48", "67", "--durations", "0.2", "--length", "0.4", "--rate",
        "16000", "--shard-size", "2", "--quiet"]
RENDERS = 10


def run_module(args, **kwargs):
    return subprocess.run([sys.executable, "-m", "surla.dataset"] + args, capture_output=True, text=True,
                          timeout=600, **kwargs)


@pytest.fixture(scope="module")
def serial(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("serial") / "data")
    summary = dataset.build(out, workers=1, progress=False, **JOB)
    assert (summary.total, summary.rendered, summary.kept) == (RENDERS, RENDERS, 0)
    return out, tree(out)


def test_a_run_writes_the_manifest_one_file_per_render_and_the_table(serial):
    out, files = serial
    audio = sorted(name for name in files if name.startswith("audio" + os.sep))
    assert audio == [os.path.join("audio", "%06d.wav" % i) for i in range(RENDERS)]
    records = [os.path.join("shards", "%06d.json" % i) for i in range(3)]
    assert set(files) == set(audio) | set(records) | {"manifest.json", "renders.csv"}

    manifest = json.loads(files["manifest.json"])
    assert (manifest["version"], manifest["sample_rate"], manifest["seed"], manifest["renders"]) == (
        surla.__version__, 16000, 9, RENDERS)
    assert manifest["arguments"]["notes"] == [48, 67] and manifest["arguments"]["shard_size"] == 2
    assert manifest["parameters"] == surla.Synth().keys()
    assert [p["id"] for p in manifest["parameter_space"]] == manifest["parameters"]
    depth = manifest["parameter_space"][manifest["parameters"].index("depth")]
    assert (depth["minimum"], depth["maximum"], depth["scale"]) == (60, 10000, "log")
    # Nothing in the manifest depends on the machine: it is compared when a run is finished elsewhere.
    assert "x86_64" not in files["manifest.json"].decode() and "AVX" not in files["manifest.json"].decode()

    rows = table(out)
    assert [row["file"] for row in rows] == [name.replace(os.sep, "/") for name in audio]
    assert [(row["patch"], row["note"]) for row in rows[:4]] == [("0", "48"), ("0", "67"), ("1", "48"), ("1", "67")]
    arithmetic = surla.Synth(exact=True).arithmetic
    for row in rows:
        with open(os.path.join(out, row["file"]), "rb") as f:
            data = f.read()
        decoded, _ = soundfile.read(os.path.join(out, row["file"]), dtype="float32", always_2d=True)
        assert row["file_sha256"] == hashlib.sha256(data).hexdigest()
        assert row["samples_sha256"] == hashlib.sha256(decoded.tobytes()).hexdigest()
        assert (row["version"], row["voice_target"], row["transform"], row["exact"]) == (
            surla.__version__, arithmetic["voice_target"], arithmetic["transform"], "true")
        assert float(row["peak_dbfs"]) == pytest.approx(20 * np.log10(np.abs(decoded).max()), abs=1e-3)

    # Render 3 is patch 1 playing note 67: the table holds that patch's values, the file its sound.
    job = dataset.Job(**{k: v for k, v in JOB.items() if k != "shard_size"})
    synth = surla.Synth(16000, 512, 9)
    synth.randomize(job.patch_seed(1))
    assert rows[3]["patch_seed"] == str(job.patch_seed(1))
    # Each value as the shortest text that reads back as the same 32-bit float.
    assert {id: float(np.float32(rows[3][id])) for id in synth.keys()} == synth.to_dict()
    assert [np.float32(rows[3]["normalised_" + id]) for id in synth.keys()] == synth.normalised.tolist()
    written, rate = soundfile.read(os.path.join(out, audio[3]), dtype="float32", always_2d=True)
    expected = synth.render([(67, 100, 0.0, 0.2)], 0.4)
    assert rate == 16000 and np.abs(expected).max() > 0.01
    np.testing.assert_allclose(written.T, expected, atol=2.0 ** -22)


def test_threads_give_the_same_files_as_a_serial_run(serial, tmp_path):
    out = str(tmp_path / "data")
    dataset.build(out, workers=3, progress=False, **JOB)
    assert tree(out) == serial[1]


def test_a_local_dask_cluster_of_two_workers_gives_the_same_files_as_a_serial_run(serial, tmp_path):
    from dask.distributed import Client, LocalCluster, get_task_stream

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        through_client = str(tmp_path / "client")
        with get_task_stream(client) as tasks:
            dataset.build(through_client, client=client, progress=False, **JOB)
        assert len({task["worker"] for task in tasks.data}) == 2, "the shards did not go to both workers"

        through_command = str(tmp_path / "command")
        result = run_module(ARGS + ["--out", through_command, "--scheduler", cluster.scheduler_address])
        assert result.returncode == 0, result.stderr

    assert tree(through_client) == serial[1]
    assert tree(through_command) == serial[1]


STOP_AFTER_FIRST_SHARD = """
import os, signal, sys
import surla.dataset

def stop(done, total):
    os.kill(os.getpid(), signal.SIGKILL)

surla.dataset.build(sys.argv[1], workers=2, progress=stop, **%r)
""" % JOB


def test_a_run_killed_half_way_and_started_again_ends_with_the_same_files(serial, tmp_path):
    out = str(tmp_path / "data")
    killed = subprocess.run([sys.executable, "-c", STOP_AFTER_FIRST_SHARD, out], capture_output=True, timeout=600)
    assert killed.returncode == -9, killed.stderr

    before = tree(out)
    audio = [name for name in before if name.startswith("audio" + os.sep) and not os.path.basename(name)[0] == "."]
    assert "renders.csv" not in before and 4 <= len(audio) < RENDERS
    for name in audio:
        assert before[name] == serial[1][name], "a file of the killed run is not whole"

    # As a kill in the middle of writing leaves it.
    with open(os.path.join(out, "audio", ".%06d.wav%s123-456" % (RENDERS - 1, dataset.PARTIAL)), "wb") as f:
        f.write(b"RIFF")

    summary = dataset.build(out, workers=2, progress=False, **JOB)
    assert (summary.rendered, summary.kept) == (RENDERS - len(audio), len(audio))
    assert tree(out) == serial[1]


# (format, bits, the largest difference quantising to that many bits and reading back can make)
FORMATS = [("wav", 16, 2.0 ** -14), ("wav", 32, 0.0), ("flac", 24, 2.0 ** -22)]


@pytest.mark.parametrize("format,bits,step", FORMATS, ids=["%s-%d" % f[:2] for f in FORMATS])
def test_each_format_holds_the_render_and_nothing_that_changes_from_run_to_run(format, bits, step, tmp_path):
    out = str(tmp_path / "data")
    dataset.build(out, 1, source="factory", notes=[57], length=0.3, sample_rate=22050, format=format, bits=bits,
                  workers=1, progress=False)
    path = os.path.join(out, "audio", "000000." + format)
    written, rate = soundfile.read(path, dtype="float32", always_2d=True)
    synth = surla.Synth(22050, 512, 1, exact=True)  # the dataset tool's default
    synth.load_patch(surla.patch_names()[0])
    np.testing.assert_allclose(written.T, synth.render([(57, 100, 0.0, 1.0)], 0.3), atol=step)
    assert soundfile.info(path).subtype == dataset.SUBTYPES[bits]
    with open(path, "rb") as f:
        assert b"PEAK" not in f.read(), "a PEAK chunk holds the time of writing"


def test_frozen_and_varied_parameters_are_drawn_as_asked_and_the_same_from_the_command_line(tmp_path):
    through_function = str(tmp_path / "function")
    dataset.build(through_function, 6, seed=3, notes=[60], durations=[0.1], length=0.15, sample_rate=8000,
                  freeze={"reverb": 0, "sub": 0.25}, vary={"depth": (200, 8000, "log"), "a": (0.01, 0.02)},
                  workers=2, shard_size=2, progress=False)
    through_command = str(tmp_path / "command")
    result = run_module(["--out", through_command, "--count", "6", "--seed", "3", "--durations", "0.1", "--length",
                         "0.15", "--rate", "8000", "--freeze", "reverb=0", "--freeze", "sub=0.25", "--vary",
                         "depth=200:8000:log", "--vary", "a=0.01:0.02", "--shard-size", "2", "--quiet"])
    assert result.returncode == 0, result.stderr
    assert tree(through_command) == tree(through_function)

    rows = table(through_function)
    job = dataset.Job(6, seed=3)
    depths = [float(row["depth"]) for row in rows]
    assert all(float(row["reverb"]) == 0 and float(row["sub"]) == 0.25 for row in rows)
    assert all(200 <= d <= 8000 for d in depths) and len(set(depths)) == 6
    assert all(0.01 <= float(row["a"]) <= 0.02 for row in rows)
    # On top of the randomizer: every other parameter is the random patch's.
    for row in rows:
        synth = surla.Synth()
        synth.randomize(job.patch_seed(int(row["patch"])))
        drawn = synth.to_dict()
        assert {id: np.float32(row[id]) for id in drawn if id not in ("reverb", "sub", "depth", "a")} == {
            id: np.float32(v) for id, v in drawn.items() if id not in ("reverb", "sub", "depth", "a")}


def test_a_loudness_floor_draws_quiet_patches_again_the_same_way_every_time(tmp_path):
    floor = -24.0
    job = dict(count=6, seed=2, notes=[40], durations=[0.1], length=0.2, sample_rate=8000, min_loudness=floor,
               shard_size=1, progress=False)
    one, two = str(tmp_path / "one"), str(tmp_path / "two")
    dataset.build(one, workers=1, **job)
    dataset.build(two, workers=2, **job)
    assert tree(one) == tree(two)

    rows = table(one)
    redrawn = [row for row in rows if int(row["redraws"]) > 0]
    assert redrawn, "no patch was quiet enough to be drawn again; the test needs a higher floor"
    reference = dataset.Job(6, seed=2)
    for row in rows:
        redraws = int(row["redraws"])
        assert float(row["rms_dbfs"]) >= floor or redraws == dataset.REDRAW_CAP
        assert row["patch_seed"] == str(reference.patch_seed(int(row["patch"]), redraws))
        # Every earlier draw of the patch was below the floor.
        for draw in range(redraws):
            synth = surla.Synth(8000, 512, 2)
            synth.randomize(reference.patch_seed(int(row["patch"]), draw))
            audio = synth.render([(40, 100, 0.0, 0.1)], 0.2, tail=False)
            assert 10 * np.log10(np.mean(np.square(audio.astype(np.float64)))) < floor


def test_splits_are_fixed_by_the_patch_so_that_a_larger_count_keeps_them(tmp_path):
    small = dataset.Job(40, seed=5, split="0.7,0.2,0.1")
    large = dataset.Job(4000, seed=5, split=(0.7, 0.2, 0.1))
    splits = [large.split_of(p) for p in range(4000)]
    assert [small.split_of(p) for p in range(40)] == splits[:40]
    shares = [splits.count(name) / 4000 for name in dataset.SPLITS]
    assert shares == pytest.approx([0.7, 0.2, 0.1], abs=0.03)
    assert [dataset.Job(40, seed=6, split="0.7,0.2,0.1").split_of(p) for p in range(40)] != splits[:40]

    out = str(tmp_path / "data")
    dataset.build(out, 3, seed=5, split="0.7,0.2,0.1", notes=[50, 60], length=0.1, durations=[0.05],
                  sample_rate=8000, workers=1, progress=False)
    assert [row["split"] for row in table(out)] == [s for s in splits[:3] for _ in range(2)]


def test_duplicates_are_marked_by_index_whatever_finishes_first(tmp_path):
    synth = surla.Synth()
    synth.randomize(4)
    same = synth.state
    synth.randomize(5)
    other = synth.state
    job = dict(states=[same, other, same, other, same], notes=[60], durations=[0.1], length=0.15, sample_rate=8000,
               dedupe=True, shard_size=1, progress=False)
    one, two = str(tmp_path / "one"), str(tmp_path / "two")
    dataset.build(one, workers=1, **job)
    dataset.build(two, workers=3, **job)
    assert tree(one) == tree(two)
    assert [row["duplicate_of"] for row in table(one)] == ["", "", "0", "1", "0"]
    assert len(tree(os.path.join(one, "audio"))) == 5, "the numbering keeps every render"


def _state_files(folder):
    good = os.path.join(folder, "good.state")
    with open(good, "wb") as f:
        f.write(surla.Synth().state)
    bad = os.path.join(folder, "bad.state")
    with open(bad, "wb") as f:
        f.write(b"<OTHER/>")
    return good, bad


# (arguments after --out DIR, words in the message)
REFUSED = [
    (["--count", "0"], "count must be 1 to"),
    (["--seed", "1"], "give the number of patches to draw"),
    (["--count", "2", "--notes", "128"], "each of notes must be 0 to 127, not 128"),
    (["--count", "2", "--notes", "60", "60"], "notes holds a value twice"),
    (["--count", "2", "--velocities", "0"], "each of velocities must be 1 to 127"),
    (["--count", "2", "--durations", "-1"], "each of durations must be a finite number of seconds above 0"),
    (["--count", "2", "--durations", "nan"], "each of durations must be a finite number"),
    (["--count", "2", "--length", "0"], "length must be a finite number of seconds above 0"),
    (["--count", "2", "--length", "3601"], "more than the limit of 3600 s"),
    (["--count", "2", "--rate", "1000"], "sample_rate must be 8000 to 384000"),
    (["--count", "2", "--block", "0"], "block_size must be 1 to 8192"),
    (["--count", "2", "--bits", "20"], "bits must be 16 or 24 or 32"),
    (["--count", "2", "--format", "flac", "--bits", "32"], "bits must be 16 or 24, not 32"),
    (["--count", "2", "--format", "mp3"], "invalid choice: 'mp3'"),
    (["--count", "2", "--container", "zip"], "invalid choice: 'zip'"),
    (["--count", "2", "--container", "hdf5", "--format", "flac"], "the format does not go with it"),
    (["--source", "factory", "--count", "20"], "count must be 1 to 19, not 20"),
    (["--states", "GOOD", "--source", "factory"], "--source does not go with it"),
    (["--states", "GOOD", "--count", "2"], "count must be 1 to 1, not 2"),
    (["--states", "missing.state"], "cannot read state missing.state"),
    (["--states", "GOOD", "BAD"], "state 1: the state is not a saved state"),
    (["--count", "2", "--freeze", "nope=1"], "freeze: the instrument has no parameter 'nope'"),
    (["--count", "2", "--freeze", "depth=20000"], "freeze depth: 20000 is outside its range, 60 to 10000"),
    (["--count", "2", "--freeze", "depth"], "freeze takes id=value"),
    (["--count", "2", "--freeze", "depth=low"], "freeze depth: 'low' is not a number"),
    (["--count", "2", "--vary", "depth=300:200"], "vary depth: 300 to 200 is not a range within 60 to 10000"),
    (["--count", "2", "--vary", "ring=0:1:log"], "vary ring: a log scale needs a low end above 0"),
    (["--count", "2", "--vary", "depth=100:200:cubic"], "the scale is linear or log, not 'cubic'"),
    (["--count", "2", "--vary", "depth=100"], "vary depth takes low:high or low:high:log"),
    (["--count", "2", "--freeze", "a=0.1", "--vary", "a=0.1:0.2"], "a cannot be both frozen and varied"),
    (["--source", "factory", "--min-loudness", "-40"], "the factory source has no others to draw"),
    (["--count", "2", "--min-loudness", "3"], "min_loudness must be a level in dBFS below 0"),
    (["--count", "2", "--split", "0.5,0.5"], "split takes three shares"),
    (["--count", "2", "--split", "0.9,0.2,0.1"], "must be 0 or more and add up to 1"),
    (["--count", "2", "--workers", "0"], "workers must be 1 to"),
    (["--count", "2", "--workers", "2", "--scheduler", "tcp://127.0.0.1:8786"], "give either --workers or --scheduler"),
    (["--count", "2", "--scheduler", "localhost:8786"], "needs an address such as tcp://host:8786"),
    (["--count", "2", "--shard-size", "0"], "shard_size must be 1 to"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[" ".join(c[0]) for c in REFUSED])
def test_bad_arguments_are_refused_before_any_work_starts(case, tmp_path, capsys):
    args, words = case
    good, bad = _state_files(str(tmp_path))
    args = [good if a == "GOOD" else bad if a == "BAD" else a for a in args]
    out = str(tmp_path / "data")
    cwd = os.getcwd()
    os.chdir(str(tmp_path))
    try:
        with pytest.raises(SystemExit) as exited:
            dataset.main(["--out", out] + args)
    finally:
        os.chdir(cwd)
    assert exited.value.code == 2
    assert words in capsys.readouterr().err
    assert not os.path.exists(out)


def test_a_folder_with_other_contents_is_refused_and_left_alone(serial, tmp_path, capsys):
    out, files = serial
    other_seed = ARGS[:]
    other_seed[other_seed.index("--seed") + 1] = "10"
    with pytest.raises(SystemExit):
        dataset.main(["--out", out] + other_seed)
    assert "holds a dataset made with other arguments" in capsys.readouterr().err
    assert tree(out) == files

    other = tmp_path / "other"
    other.mkdir()
    (other / "notes.txt").write_text("mine")
    with pytest.raises(ValueError, match="is not empty and holds no dataset"):
        dataset.build(str(other), **JOB)
    assert tree(str(other)) == {"notes.txt": b"mine"}


def test_finishing_a_complete_run_renders_nothing_and_changes_nothing(serial):
    out, files = serial
    result = run_module(ARGS[:-1] + ["--out", out])
    assert result.returncode == 0, result.stderr
    assert "10 renders in %s: 0 rendered now, 10 already there" % out in result.stdout
    assert tree(out) == files


def test_verify_finds_a_complete_dataset_whole_and_samples_rows_by_a_seed(serial):
    out, _ = serial
    result = run_module(["verify", out])
    assert result.returncode == 0, result.stdout + result.stderr
    assert "10 rows checked: 10 match, 0 do not, 0 not comparable" in result.stdout

    sampled = [run_module(["verify", out, "--sample", "3", "--seed", "77"]) for _ in range(2)]
    assert sampled[0].returncode == 0 and "sample of 3 rows, seed 77" in sampled[0].stdout
    assert sampled[0].stdout == sampled[1].stdout
    unseeded = run_module(["verify", out, "--sample", "2"])
    assert unseeded.returncode == 0 and "sample of 2 rows, seed " in unseeded.stdout


def _flip_a_sample_byte(path):
    with open(path, "r+b") as f:
        f.seek(-200, os.SEEK_END)
        byte = f.read(1)
        f.seek(-200, os.SEEK_END)
        f.write(bytes([byte[0] ^ 0x10]))


def _set_column(folder, index, column, value):
    rows = table(folder)
    rows[index][column] = value
    with open(os.path.join(folder, "renders.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)


def test_verify_reports_a_changed_byte_and_a_missing_file_and_sets_rows_of_other_machines_apart(serial, tmp_path):
    out = str(tmp_path / "data")
    os.makedirs(out)
    for name, data in serial[1].items():
        os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    _flip_a_sample_byte(os.path.join(out, "audio", "000002.wav"))
    os.remove(os.path.join(out, "audio", "000007.wav"))
    # Render 4 as if made outside the exact mode on another instruction set.
    _set_column(out, 4, "exact", "false")
    _set_column(out, 4, "voice_target", "SSE2" if surla.Synth().arithmetic["voice_target"] != "SSE2" else "AVX2")
    _set_column(out, 5, "version", "0.9.0")
    # Another render's file in place of render 1, with the table made to agree: only a new render
    # shows it.
    os.replace(os.path.join(out, "audio", "000003.wav"), os.path.join(out, "audio", "000001.wav"))
    for column in ("file_sha256", "samples_sha256"):
        _set_column(out, 1, column, table(out)[3][column])

    result = run_module(["verify", out])
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    mismatches = [line for line in lines if line.startswith("mismatch: ")]
    assert any(line.startswith("mismatch: render 2 (audio/000002.wav): the file's SHA-256") for line in mismatches)
    assert any(line.startswith("mismatch: render 2 (audio/000002.wav): the stored samples are not those")
               for line in mismatches)
    assert any(line.startswith("mismatch: render 1 (audio/000001.wav): a new render differs from the stored samples")
               for line in mismatches)
    assert "mismatch: render 3 (audio/000003.wav): the file is missing" in mismatches
    assert "mismatch: render 7 (audio/000007.wav): the file is missing" in mismatches
    assert {line.split(" (")[0] for line in mismatches} == {"mismatch: render %d" % i for i in (1, 2, 3, 7)}
    not_comparable = [line for line in lines if line.startswith("not comparable: ")]
    assert [line.split(" (")[0] for line in not_comparable] == ["not comparable: render 4", "not comparable: render 5"]
    assert "10 rows checked: 4 match, 4 do not, 2 not comparable" in result.stdout


def test_rows_made_in_the_exact_mode_are_compared_whatever_machine_made_them(tmp_path):
    out = str(tmp_path / "data")
    dataset.build(out, 2, seed=5, notes=[52], durations=[0.1], length=0.2, sample_rate=8000, exact=True,
                  workers=1, progress=False)
    rows = table(out)
    assert [(row["exact"], row["transform"]) for row in rows] == [("true", "portable")] * 2
    other = "aarch64" if rows[0]["architecture"] != "aarch64" else "x86_64"
    _set_column(out, 0, "architecture", other)
    _set_column(out, 0, "voice_target", "NEON")
    _set_column(out, 1, "version", "0.9.0")

    found = dataset.verify(out)
    assert found.ok and found.matched == 1
    assert [line.split(":")[0] for line in found.not_comparable] == ["render 1 (audio/000001.wav)"]
