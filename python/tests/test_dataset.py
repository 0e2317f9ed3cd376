# SPDX-License-Identifier: AGPL-3.0-or-later
"""Datasets: the same files whatever runs them, a stopped run finished by the next, arguments refused
before any work."""

import csv
import json
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import surla
import surla.dataset as dataset

# Small enough to run often: 5 random patches x 2 notes at a low rate, in shards of 2 patches.
JOB = dict(count=5, seed=9, notes=[48, 67], durations=[0.2], length=0.4, sample_rate=16000, shard_size=2)
ARGS = ["--count", "5", "--seed", "9", "--notes", "48", "67", "--durations", "0.2", "--length", "0.4", "--rate",
        "16000", "--shard-size", "2", "--quiet"]
RENDERS = 10


def tree(folder):
    """Every file below the folder, hidden ones too, with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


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
    assert set(files) == set(audio) | {"manifest.json", "renders.csv"}

    manifest = json.loads(files["manifest.json"])
    assert (manifest["version"], manifest["sample_rate"], manifest["seed"], manifest["renders"]) == (
        surla.__version__, 16000, 9, RENDERS)
    assert manifest["arguments"]["notes"] == [48, 67] and manifest["parameters"] == surla.Synth().keys()

    with open(os.path.join(out, "renders.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    assert [row["file"] for row in rows] == [name.replace(os.sep, "/") for name in audio]
    assert [(row["patch"], row["note"]) for row in rows[:4]] == [("0", "48"), ("0", "67"), ("1", "48"), ("1", "67")]

    # Render 3 is patch 1 playing note 67: the table holds that patch's values, the file its sound.
    job = dataset.Job(**{k: v for k, v in JOB.items() if k != "shard_size"})
    synth = surla.Synth(16000, 512, 9)
    synth.randomize(job.patch_seed(1))
    assert rows[3]["patch_seed"] == str(job.patch_seed(1))
    # Each value as the shortest text that reads back as the same 32-bit float.
    assert {id: float(np.float32(rows[3][id])) for id in synth.keys()} == synth.to_dict()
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
""" % dict(JOB, shard_size=1)


def test_a_run_killed_half_way_and_started_again_ends_with_the_same_files(serial, tmp_path):
    out = str(tmp_path / "data")
    killed = subprocess.run([sys.executable, "-c", STOP_AFTER_FIRST_SHARD, out], capture_output=True, timeout=600)
    assert killed.returncode == -9, killed.stderr

    before = tree(out)
    audio = [name for name in before if name.startswith("audio" + os.sep) and not os.path.basename(name)[0] == "."]
    assert "renders.csv" not in before and 2 <= len(audio) < RENDERS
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
    synth = surla.Synth(22050, 512, 1)
    synth.load_patch(surla.patch_names()[0])
    np.testing.assert_allclose(written.T, synth.render([(57, 100, 0.0, 1.0)], 0.3), atol=step)
    assert soundfile.info(path).subtype == dataset.SUBTYPES[bits]
    with open(path, "rb") as f:
        assert b"PEAK" not in f.read(), "a PEAK chunk holds the time of writing"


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
    (["--count", "2", "--rate", "1000"], "sample_rate must be 8000 to 384000"),
    (["--count", "2", "--block", "0"], "block_size must be 1 to 8192"),
    (["--count", "2", "--bits", "20"], "bits must be 16 or 24 or 32"),
    (["--count", "2", "--format", "flac", "--bits", "32"], "bits must be 16 or 24, not 32"),
    (["--count", "2", "--format", "mp3"], "invalid choice: 'mp3'"),
    (["--source", "factory", "--count", "20"], "count must be 1 to 19, not 20"),
    (["--states", "GOOD", "--source", "factory"], "--source does not go with it"),
    (["--states", "GOOD", "--count", "2"], "count must be 1 to 1, not 2"),
    (["--states", "missing.state"], "cannot read state missing.state"),
    (["--states", "GOOD", "BAD"], "state 1: the state is not a saved state"),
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
