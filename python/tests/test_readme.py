# SPDX-License-Identifier: AGPL-3.0-or-later
"""The Python examples of the README's "From Python" section run as written, one after another in
one interpreter, in a folder that holds the MIDI file they name."""

import os
import re

import numpy as np

from conftest import REPO, write_midi


def _examples():
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("\n## From Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.DOTALL)


def test_the_readmes_python_examples_run_as_written(tmp_path, monkeypatch):
    examples = _examples()
    assert len(examples) >= 3, "the section's examples were not found"
    monkeypatch.chdir(tmp_path)
    write_midi("song.mid", [(0, 480, 60, 100), (480, 480, 67, 90)])
    names = {}
    for example in examples:
        exec(compile(example, "README.md", "exec"), names)

    # What the comments beside them say.
    assert names["audio"].shape == (16, 2, 48000) and names["parameters"].shape == (16, 31)
    assert names["space"][12].id == "depth" and names["space"][12].scale == "log"
    assert np.array_equal(names["synth"].render([(60, 100, 0.0, 1.0)], 2.0, tail=False),
                          names["surla"].render_batch(names["patches"][3:4], [(60, 100, 0.0, 1.0)], 2.0)[0])
    assert len(names["renders"]) == 3000 and set(names["rows"]["split"]) <= {"train", "valid", "test"}
