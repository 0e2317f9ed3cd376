# SPDX-License-Identifier: AGPL-3.0-or-later
"""Threads rendering at once give the same audio as one after another."""

import threading

import numpy as np

import surla

NOTES = [(48, 110, 0.0, 0.4), (55, 90, 0.1, 0.4), (64, 70, 0.25, 0.3)]

# (sound, seed, rate, block size) of each thread's own synth
SOUNDS = [("Strings", 1, 48000, 512), (42, 2, 44100, 100), ("Noizy", 3, 22050, 31), (7, -4, 96000, 1024)]


def _synth(sound, seed, rate, block):
    synth = surla.Synth(rate, block, seed)
    if isinstance(sound, str):
        synth.load_patch(sound)
    else:
        synth.randomize(sound)
    return synth


def _at_once(work, count):
    """Runs work(i) on `count` threads released together; the results in order, or the first error."""
    barrier = threading.Barrier(count)
    results, errors = [None] * count, []

    def run(i):
        try:
            barrier.wait()
            results[i] = work(i)
        except BaseException as e:  # handed to the test's thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def test_synths_rendering_on_threads_at_once_give_what_they_give_one_after_another():
    alone = [_synth(*sound).render(NOTES, 0.8) for sound in SOUNDS]
    synths = [_synth(*sound) for sound in SOUNDS]
    together = _at_once(lambda i: synths[i].render(NOTES, 0.8), len(SOUNDS))
    for one, other in zip(alone, together):
        np.testing.assert_array_equal(other, one)


def test_threads_sharing_one_synth_take_turns():
    synth = _synth("Classic", 5, 48000, 256)
    alone = synth.render(NOTES, 0.8)

    def work(i):
        if i % 2:
            return synth.render(NOTES, 0.8)
        # Reads, between the renders of the others.
        return synth.to_dict(), synth.state, synth.parameter("depth").text

    results = _at_once(work, 6)
    for i, result in enumerate(results):
        if i % 2:
            np.testing.assert_array_equal(result, alone)
        else:
            assert result == (synth.to_dict(), synth.state, synth.parameter("depth").text)
