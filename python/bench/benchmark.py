#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Figures of the Python module, printed as name=value lines (a benchmark, not a test):

    renders_per_core_second  renders of the dataset's default job (a random patch playing one
                             note of 1 s, 3 s rendered at 48 kHz, 24-bit WAV) per second of CPU time
                             on one worker
    tool_cpu_s, python_cpu_s, python_render_cpu_s
                             CPU time of the same audio (a 30-second phrase through a factory patch,
                             written as a floating-point WAV) by surla-render as a whole process, by
                             Python's render and file write, and by the render alone
    python_overhead          python_cpu_s against tool_cpu_s (the target is 5 % at most)
    speedup_1_to_2_workers   wall time of a dataset on one worker over its time on two
    render_overlap           the share of the time two threads rendering side by side spend both
                             inside a render: near 1 when renders let the interpreter's lock go
                             (as they do), 0 if they held it
    batch_renders_per_s_1_thread, batch_renders_per_s_2_threads, batch_speedup_1_to_2_threads,
    batch_renders_per_cpu_s  render_batch of --count random patches (the default job's note and
                             length) on one thread and on two, by wall time, and renders per second
                             of CPU time on two
    loop_items_per_s, dataloader_items_per_s_2_workers, dataloader_speedup,
    dataloader_items_per_s_after_first
                             4 x --count renders of surla.dataset.Renders (the default job) read by a
                             plain loop, and by a PyTorch DataLoader with two worker processes (fork),
                             by wall time from the first item asked for to the last received (worker
                             start included), and the DataLoader's rate from its first item on
    files_cpu_s_per_render, hdf5_cpu_s_per_render, tar_cpu_s_per_render, hdf5_extra_over_files,
    tar_extra_over_files     CPU time per render of the default job written as one WAV file per
                             render, as HDF5 shards and as tar shards (one worker), and what the
                             shards cost more than the files, as a share
    load_average             the machine's load average when the figures were taken

Each CPU figure is the median of --runs runs. Speed-ups are measured by wall time, so they show
what the machine gives: other work on the cores lowers them (see load_average).

usage: PYTHONPATH=build/python /usr/bin/python3 python/bench/benchmark.py [--count N] [--runs R]
           [--surla-render build/tools/surla-render] [--only NAME ...]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import mido
import soundfile

import surla
import surla.dataset

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _phrase(path, seconds):
    """A MIDI file of chords and a line, two beats a second, for `seconds`."""
    track = mido.MidiTrack()
    events = []
    for beat in range(int(seconds * 2)):
        for note in (57, 60, 64) if beat % 4 == 0 else (69 + beat % 5,):
            events.append((beat * 240, mido.Message("note_on", note=note, velocity=90)))
            events.append((beat * 240 + 200, mido.Message("note_off", note=note, velocity=0)))
    events.sort(key=lambda e: (e[0], e[1].type == "note_on"))
    now = 0
    for tick, message in events:
        track.append(message.copy(time=tick - now))
        now = tick
    midi = mido.MidiFile(ticks_per_beat=480)
    midi.tracks.append(track)
    midi.save(path)


def _child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def renders_per_core_second(folder, count, runs):
    figures = []
    for run in range(runs):
        out = os.path.join(folder, "default-%d" % run)
        start = time.process_time()
        surla.dataset.build(out, count, seed=run + 1, workers=1, progress=False)
        figures.append(count / (time.process_time() - start))
        shutil.rmtree(out)
    return statistics.median(figures)


def overhead(folder, tool, runs):
    midi = os.path.join(folder, "phrase.mid")
    _phrase(midi, 27.0)
    tool_cpu, python_cpu, render_cpu = [], [], []
    for _ in range(runs):
        before = _child_cpu()
        subprocess.run([tool, "--midi", midi, "--patch", "Strings", "--tail", "3", "--float", "--out",
                        os.path.join(folder, "tool.wav")], check=True, capture_output=True)
        tool_cpu.append(_child_cpu() - before)
        seconds = soundfile.info(os.path.join(folder, "tool.wav")).frames / 48000

        start = time.process_time()
        synth = surla.Synth()
        synth.load_patch("Strings")
        audio = synth.render(midi, seconds)
        rendered = time.process_time()
        soundfile.write(os.path.join(folder, "python.wav"), audio.T, 48000, subtype="FLOAT")
        python_cpu.append(time.process_time() - start)
        render_cpu.append(rendered - start)
    return statistics.median(tool_cpu), statistics.median(python_cpu), statistics.median(render_cpu)


def speedup(folder, count):
    times = {}
    for workers in (1, 2):
        out = os.path.join(folder, "workers-%d" % workers)
        start = time.perf_counter()
        surla.dataset.build(out, count, seed=7, workers=workers, progress=False)
        times[workers] = time.perf_counter() - start
        shutil.rmtree(out)
    return times[1] / times[2]


def render_overlap(renders):
    """Two threads render side by side; the share of the time both are inside a render."""
    intervals = [[], []]

    def work(which):
        synth = surla.Synth()
        for _ in range(renders):
            start = time.perf_counter()
            synth.render([(60, 100, 0.0, 1.0)], 3.0)
            intervals[which].append((start, time.perf_counter()))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    both = sum(max(0.0, min(a_end, b_end) - max(a_start, b_start))
               for a_start, a_end in intervals[0] for b_start, b_end in intervals[1])
    first = min(start for spans in intervals for start, _ in spans)
    last = max(end for spans in intervals for _, end in spans)
    return both / (last - first)


def _patch_states(count):
    synth = surla.Synth()
    states = []
    for seed in range(count):
        synth.randomize(seed + 100)
        states.append(synth.state)
    return states


def batch(count, runs):
    """render_batch on one thread and on two: renders per second of wall time, and per CPU second."""
    states = _patch_states(count)
    walls = {1: [], 2: []}
    cpu = []
    for _ in range(runs):
        for threads in (1, 2):
            start_wall, start_cpu = time.perf_counter(), time.process_time()
            surla.render_batch(states, [(60, 100, 0.0, 1.0)], 3.0, threads=threads)
            walls[threads].append(time.perf_counter() - start_wall)
            if threads == 2:
                cpu.append(time.process_time() - start_cpu)
    one, two = statistics.median(walls[1]), statistics.median(walls[2])
    return count / one, count / two, one / two, count / statistics.median(cpu)


def dataloader(count, runs):
    """Renders of the default job by a plain loop and by a DataLoader with two worker processes:
    items per second over all of them, and the DataLoader's from its first item on (worker start
    and each worker's first instrument left out)."""
    from torch.utils.data import DataLoader

    renders = surla.dataset.Renders(count, seed=11)
    loop, loaded, steady = [], [], []
    for _ in range(runs):
        start = time.perf_counter()
        for i in range(len(renders)):
            renders[i]
        loop.append(time.perf_counter() - start)

        fresh = surla.dataset.Renders(count, seed=11)
        start = time.perf_counter()
        first = None
        for _ in DataLoader(fresh, batch_size=None, num_workers=2, multiprocessing_context="fork"):
            first = first or time.perf_counter()
        loaded.append(time.perf_counter() - start)
        steady.append((time.perf_counter() - first) / (count - 1))
    per_loop, per_loader = count / statistics.median(loop), count / statistics.median(loaded)
    return per_loop, per_loader, 1 / statistics.median(steady)


def containers(folder, count, runs):
    """CPU time per render of the default job written into each container on one worker."""
    figures = {}
    for container in ("files", "hdf5", "tar"):
        times = []
        for run in range(runs):
            out = os.path.join(folder, "%s-%d" % (container, run))
            start = time.process_time()
            surla.dataset.build(out, count, seed=run + 1, container=container, shard_size=count, workers=1,
                                progress=False)
            times.append((time.process_time() - start) / count)
            shutil.rmtree(out)
        figures[container] = statistics.median(times)
    return figures


FIGURES = ("default", "overhead", "speedup", "overlap", "batch", "dataloader", "containers")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=16, help="renders per dataset (default 16)")
    parser.add_argument("--runs", type=int, default=5, help="runs per CPU figure (default 5)")
    parser.add_argument("--surla-render", default=os.path.join(REPO, "build", "tools", "surla-render"))
    parser.add_argument("--only", nargs="+", choices=FIGURES, default=FIGURES, help="the figures to take (all)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="surla-benchmark-") as folder:
        if "default" in args.only:
            print("renders_per_core_second=%.2f" % renders_per_core_second(folder, args.count, args.runs),
                  flush=True)
        if "overhead" in args.only:
            tool, python, render = overhead(folder, args.surla_render, args.runs)
            print("tool_cpu_s=%.3f python_cpu_s=%.3f python_render_cpu_s=%.3f" % (tool, python, render))
            print("python_overhead=%+.1f%%" % (100.0 * (python - tool) / tool), flush=True)
        if "speedup" in args.only:
            print("speedup_1_to_2_workers=%.2f" % speedup(folder, args.count), flush=True)
        if "overlap" in args.only:
            print("render_overlap=%.2f" % render_overlap(args.count // 2 or 1), flush=True)
        if "batch" in args.only:
            one, two, gain, per_cpu = batch(args.count, args.runs)
            print("batch_renders_per_s_1_thread=%.2f batch_renders_per_s_2_threads=%.2f "
                  "batch_speedup_1_to_2_threads=%.2f batch_renders_per_cpu_s=%.2f" % (one, two, gain, per_cpu),
                  flush=True)
        if "dataloader" in args.only:
            loop, loader, steady = dataloader(4 * args.count, args.runs)
            print("loop_items_per_s=%.2f dataloader_items_per_s_2_workers=%.2f dataloader_speedup=%.2f "
                  "dataloader_items_per_s_after_first=%.2f" % (loop, loader, loader / loop, steady), flush=True)
        if "containers" in args.only:
            cost = containers(folder, args.count, args.runs)
            print("files_cpu_s_per_render=%.4f hdf5_cpu_s_per_render=%.4f tar_cpu_s_per_render=%.4f "
                  "hdf5_extra_over_files=%+.1f%% tar_extra_over_files=%+.1f%%" % (
                      cost["files"], cost["hdf5"], cost["tar"], 100 * (cost["hdf5"] / cost["files"] - 1),
                      100 * (cost["tar"] / cost["files"] - 1)), flush=True)
        print("load_average=%.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
