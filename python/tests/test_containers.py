# SPDX-License-Identifier: AGPL-3.0-or-later
"""HDF5 and tar shards: the same bytes with one worker or two and after a killed run, each shard
whole, the layout readers expect, the same samples as the audio files, and verify catching what
changed in them."""

import json
import os
import subprocess
import sys
import tarfile

import h5py
import numpy as np
import pytest
import soundfile

import surla
import surla.dataset as dataset
from conftest import table, tree

# 5 random patches x 2 notes in shards of 2 patches: three shards, the last one short.
JOB = dict(count=5, seed=9, notes=[48, 67], durations=[0.2], length=0.3, sample_rate=16000, shard_size=2,
           split="0.6,0.2,0.2", progress=False)
RENDERS = 10
CONTAINERS = ["hdf5", "tar"]


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """Each container made on one worker, and the files container beside them."""
    folders = {}
    for container in CONTAINERS + ["files"]:
        folders[container] = str(tmp_path_factory.mktemp(container) / "data")
        dataset.build(folders[container], container=container, workers=1, **JOB)
    return folders


@pytest.mark.parametrize("container", CONTAINERS)
def test_two_workers_write_the_same_shards_as_one(built, container, tmp_path):
    out = str(tmp_path / "data")
    dataset.build(out, container=container, workers=2, **JOB)
    files = tree(out)
    assert sorted(files) == ["manifest.json", "renders.csv"] + ["shards/%06d.%s" % (n, "h5" if container == "hdf5"
                                                                                     else "tar") for n in range(3)]
    assert files == tree(built[container])


STOP_AFTER_FIRST_SHARD = """
import os, signal, sys
import surla.dataset

def stop(done, total):
    os.kill(os.getpid(), signal.SIGKILL)

surla.dataset.build(sys.argv[1], container=sys.argv[2], workers=2, **dict(%r, progress=stop))
""" % JOB


@pytest.mark.parametrize("container", CONTAINERS)
def test_a_run_killed_half_way_keeps_whole_shards_and_finishes_with_the_same_bytes(built, container, tmp_path):
    out = str(tmp_path / "data")
    killed = subprocess.run([sys.executable, "-c", STOP_AFTER_FIRST_SHARD, out, container], capture_output=True,
                            timeout=600)
    assert killed.returncode == -9, killed.stderr
    before = {name: data for name, data in tree(out).items() if not os.path.basename(name).startswith(".")}
    expected = tree(built[container])
    shards = [name for name in before if name.startswith("shards/")]
    assert 1 <= len(shards) < 3 and "renders.csv" not in before
    for name in shards:
        assert before[name] == expected[name], "a shard of the killed run is not whole"

    summary = dataset.build(out, container=container, workers=2, **JOB)
    assert summary.kept >= 4 * len(shards) - 4 and summary.rendered == RENDERS - summary.kept
    assert tree(out) == expected

    # A finished dataset is finished: nothing is written again.
    stamps = {name: os.stat(os.path.join(out, name)).st_mtime_ns for name in expected}
    assert dataset.build(out, container=container, workers=2, **JOB).rendered == 0
    assert {name: os.stat(os.path.join(out, name)).st_mtime_ns for name in expected} == stamps


def test_a_tar_shard_is_one_wav_and_one_json_per_render_as_webdataset_reads_them(built):
    files_rows, tar_rows = table(built["files"]), table(built["tar"])
    with tarfile.open(os.path.join(built["tar"], "shards", "000000.tar")) as archive:
        members = archive.getmembers()
        assert [m.name for m in members] == ["%06d.%s" % (i, kind) for i in range(4) for kind in ("wav", "json")]
        assert {(m.mtime, m.uid, m.gid, m.uname, m.gname, m.mode) for m in members} == {(0, 0, 0, "", "", 0o644)}
        for i in range(4):
            data = archive.extractfile("%06d.wav" % i).read()
            row = json.loads(archive.extractfile("%06d.json" % i).read())
            with open(os.path.join(built["files"], "audio", "%06d.wav" % i), "rb") as f:
                assert data == f.read(), "the member is not the file the files container writes"
            assert row["index"] == i and row["samples_sha256"] == files_rows[i]["samples_sha256"]
            assert tar_rows[i]["member"] == "%06d.wav" % i and tar_rows[i]["file"] == "shards/000000.tar"


def test_an_hdf5_shard_holds_the_samples_the_parameters_and_the_table(built):
    files_rows, hdf5_rows = table(built["files"]), table(built["hdf5"])
    ids = surla.Synth().keys()
    with h5py.File(os.path.join(built["hdf5"], "shards", "000001.h5"), "r") as f:
        audio = f["audio"][()]
        assert audio.shape == (4, 2, round(0.3 * 16000)) and audio.dtype == np.float32
        assert list(f["parameters/ids"].asstr()[()]) == ids
        plain, normalised = f["parameters/plain"][()], f["parameters/normalised"][()]
        assert f["table/index"][()].tolist() == [4, 5, 6, 7]
        assert list(f["table/split"].asstr()[()]) == [row["split"] for row in files_rows[4:8]]
    for i in range(4):
        row = files_rows[4 + i]
        decoded, _ = soundfile.read(os.path.join(built["files"], row["file"]), dtype="float32", always_2d=True)
        assert np.array_equal(audio[i], decoded.T), "the samples are not those the codec's file decodes to"
        assert plain[i].tolist() == [float(np.float32(row[id])) for id in ids]
        assert normalised[i].tolist() == [float(np.float32(row["normalised_" + id])) for id in ids]
        assert hdf5_rows[4 + i]["member"] == str(i) and hdf5_rows[4 + i]["samples_sha256"] == row["samples_sha256"]

    # Everything but where the renders are is the same table as the files container's.
    location = {"file", "member", "file_sha256", "member_sha256", "libraries"}
    assert [{k: v for k, v in row.items() if k not in location} for row in hdf5_rows] == [
        {k: v for k, v in row.items() if k not in location} for row in files_rows]


def _copy(source, folder):
    for name, data in tree(source).items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


@pytest.mark.parametrize("container", CONTAINERS)
def test_verify_reports_a_changed_byte_and_a_missing_shard(built, container, tmp_path):
    out = str(tmp_path / "data")
    _copy(built[container], out)
    assert dataset.verify(out).matched == RENDERS

    extension = "h5" if container == "hdf5" else "tar"
    first = os.path.join(out, "shards", "000000." + extension)
    with open(first, "rb") as f:
        data = bytearray(f.read())
    # A byte inside the first render's samples: in the tar its wav member, in HDF5 the audio array.
    with h5py.File(first, "r") if container == "hdf5" else tarfile.open(first) as opened:
        if container == "hdf5":
            offset = opened["audio"].id.get_offset() + 4000
        else:
            offset = opened.getmember("000000.wav").offset_data + 4000
    data[offset] ^= 0x40
    with open(first, "wb") as f:
        f.write(data)
    os.remove(os.path.join(out, "shards", "000002." + extension))

    # Every render of the changed shard is in a file that is not the one the table names; only the
    # first render's own samples changed.
    found = dataset.verify(out)
    assert not found.ok and found.matched == 4

    def where(index, shard, position):
        return "render %d (shards/%06d.%s:%s)" % (index, shard, extension,
                                                  position if container == "hdf5" else "%06d.wav" % index)

    expected = {where(i, 0, i): ["the file's SHA-256 is not the table's"] for i in range(4)}
    expected[where(0, 0, 0)].append("the stored samples are not those the table's SHA-256 is of")
    if container == "tar":
        expected[where(0, 0, 0)].insert(1, "the member's SHA-256 is not the table's")
    expected.update({where(i, 2, i - 8): ["the file is missing"] for i in (8, 9)})
    reported = {}
    for line in found.mismatches:
        row, _, why = line.partition("): ")
        reported.setdefault(row + ")", []).append(why)
    assert reported == expected
