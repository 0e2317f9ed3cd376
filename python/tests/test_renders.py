# SPDX-License-Identifier: AGPL-3.0-or-later
"""Items on the fly: Renders gives the renders a dataset would hold, by index, in any process; a
PyTorch DataLoader with worker processes (fork and spawn) gives what a plain loop gives."""

import csv
import os
import pickle

import numpy as np
import pytest
import soundfile

import surla
import surla.dataset as dataset

JOB = dict(seed=4, notes=[45, 69], velocities=[60, 120], durations=[0.1], length=0.15, sample_rate=8000,
           vary={"depth": (300, 3000, "log")}, split="0.5,0.25,0.25")
COUNT = 3
RENDERS = 12


def test_an_item_is_the_render_a_dataset_holds_and_the_same_in_any_order(tmp_path):
    renders = dataset.Renders(COUNT, **JOB)
    assert len(renders) == RENDERS and renders._synth is None, "an instrument was made before any item"

    out = str(tmp_path / "data")
    dataset.build(out, COUNT, bits=32, workers=1, progress=False, **JOB)
    with open(os.path.join(out, "renders.csv"), newline="") as f:
        rows = list(csv.DictReader(f))

    ids = surla.Synth().keys()
    backwards = {i: renders[i] for i in reversed(range(RENDERS))}
    for i in range(RENDERS):
        audio, normalised, row = renders[i]
        stored, _ = soundfile.read(os.path.join(out, rows[i]["file"]), dtype="float32", always_2d=True)
        assert audio.dtype == np.float32 and audio.shape == (2, round(0.15 * 8000))
        assert np.array_equal(audio, stored.T), "render %d is not the file's" % i
        assert normalised.dtype == np.float32 and normalised.tolist() == [
            float(np.float32(rows[i]["normalised_" + id])) for id in ids]
        for column in ("index", "patch", "patch_seed", "split", "note", "velocity", "voice_target") + tuple(ids):
            assert dataset._text(row[column]) == rows[i][column], column
        assert np.array_equal(backwards[i][0], audio)
    assert renders[-1][2]["index"] == RENDERS - 1


def test_a_pickled_renders_carries_no_instrument_and_makes_its_own():
    renders = dataset.Renders(COUNT, **JOB)
    first = renders[7][0]
    assert renders._synth is not None
    copy = pickle.loads(pickle.dumps(renders))
    assert copy._synth is None
    assert np.array_equal(copy[7][0], first)


# (keyword arguments, words in the TypeError)
REFUSED = [({"out": "data"}, "'out' is an argument of build()"), ({"workers": 2}, "'workers'"),
           ({"scheduler": "tcp://host:8786"}, "'scheduler'"), ({"client": None}, "'client'"),
           ({"format": "flac"}, "'format'"), ({"bits": 16}, "'bits'"), ({"container": "tar"}, "'container'"),
           ({"shard_size": 4}, "'shard_size'"), ({"progress": True}, "'progress'"), ({"dedupe": True}, "'dedupe'"),
           ({"colour": "red"}, "unexpected keyword argument 'colour'")]


@pytest.mark.parametrize("case", REFUSED, ids=[next(iter(c[0])) for c in REFUSED])
def test_arguments_about_files_and_workers_are_refused(case):
    arguments, words = case
    with pytest.raises(TypeError) as raised:
        dataset.Renders(COUNT, **arguments)
    assert words in str(raised.value)


def test_items_out_of_range_or_not_numbered_are_refused():
    renders = dataset.Renders(COUNT, **JOB)
    for index, exception in ((RENDERS, IndexError), (-RENDERS - 1, IndexError), (1.0, TypeError), ("1", TypeError),
                             (slice(0, 2), TypeError)):
        with pytest.raises(exception):
            renders[index]
    assert renders._synth is None


@pytest.mark.parametrize("start", ["fork", "spawn"])
def test_a_dataloader_with_two_worker_processes_gives_what_a_plain_loop_gives(start):
    import torch
    from torch.utils.data import DataLoader

    renders = dataset.Renders(COUNT, **JOB)
    loop = [renders[i] for i in range(RENDERS)]
    loader = DataLoader(renders, batch_size=4, num_workers=2, multiprocessing_context=start, shuffle=False)
    batches = list(loader)
    assert len(batches) == 3

    audio = torch.cat([b[0] for b in batches]).numpy()
    normalised = torch.cat([b[1] for b in batches]).numpy()
    assert np.array_equal(audio, np.stack([item[0] for item in loop]))
    assert np.array_equal(normalised, np.stack([item[1] for item in loop]))
    indices = torch.cat([b[2]["index"] for b in batches]).tolist()
    splits = [s for b in batches for s in b[2]["split"]]
    assert indices == list(range(RENDERS)) and splits == [item[2]["split"] for item in loop]
