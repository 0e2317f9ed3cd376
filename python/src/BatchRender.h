// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "PySynth.h"

/** Many patches rendered on several threads, one instrument per thread: what surla.render_batch
    runs with the interpreter's lock let go. Item i is what a new PySynth with the same settings gives
    for patch i alone, to the bit: each thread's instrument takes a new instrument's state before
    every patch, and every render readies it afresh.

    Free of Python, like PySynth; the binding (BatchBinding.cpp) checks the arguments and turns
    Python's values into these.
*/
class BatchRender
{
public:
    /** One patch, in one of three forms; the others are empty. */
    struct Patch
    {
        std::optional<juce::MemoryBlock> state;                   // a saved state, checked to be Surla's
        std::vector<std::pair<juce::String, double>> plainValues; // plain values over a new instrument's
        std::vector<double>
            normalisedValues; // every parameter, 0 to 1, in host order, set as a host sets them
    };

    /** Applies a patch to a synth that holds a new synth's state, as the single render does. */
    static void apply (PySynth& synth, const Patch& patch);

    /** Renders patches[i] playing phrases[i] (or phrases[0] for all when there is one) for
        `numSamples` samples into output + i * 2 * numSamples, left then right, on `threads` threads
        (at most one per patch). The phrases were planned by PySynth::plan with these settings and no
        tail. Throws std::runtime_error, after every thread has stopped, when a render fails.
    */
    static void render (const std::vector<Patch>& patches, const std::vector<OfflineRender::Phrase>& phrases,
                        juce::int64 numSamples, const OfflineRender::Settings& settings, int threads,
                        float* output);
};
