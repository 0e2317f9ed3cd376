// SPDX-License-Identifier: AGPL-3.0-or-later
#include "BatchRender.h"

#include <atomic>
#include <exception>
#include <thread>

// Puts patches on synths and renders a batch by letting threads pull patch indices from a shared
// counter, so one slow patch does not hold up the rest. Each worker owns its synth and writes only
// its own patches' slices of the output; the counter, the failure flag and the first exception are
// all they modify in common.
void BatchRender::apply (PySynth& synth, const Patch& patch)
{
    if (patch.state)
        synth.setState (patch.state->getData(), patch.state->getSize());

    for (const auto& [id, value] : patch.plainValues)
        synth.setValue (id, value);

    const auto& ids = synth.getParameterIds();
    for (size_t i = 0; i < patch.normalisedValues.size(); ++i)
        synth.setNormalised (ids[(int) i], patch.normalisedValues[i]);
}

void BatchRender::render (const std::vector<Patch>& patches,
                          const std::vector<OfflineRender::Phrase>& phrases, juce::int64 numSamples,
                          const OfflineRender::Settings& settings, int threads, float* output)
{
    std::atomic<size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::exception_ptr firstFailure;
    std::mutex failureMutex;

    const auto work = [&]
    {
        try
        {
            PySynth synth (settings.sampleRate, settings.blockSize, settings.seed, settings.exact);
            // Put back before every patch, because a patch of plain values sets only the
            // parameters it names and would otherwise inherit the rest from the patch before.
            const auto fresh = synth.getState();
            for (auto i = next++; i < patches.size() && ! failed; i = next++)
            {
                synth.setState (fresh.getData(), fresh.getSize());
                apply (synth, patches[i]);
                const auto& phrase = phrases[phrases.size() == 1 ? 0 : i];
                // With 1000 samples, patch 3 has its left channel at 3 * 2 * 1000 = 6000 and its
                // right at 7000.
                auto* left = output + (juce::int64) i * 2 * numSamples;
                synth.render (phrase, phrase.totalSamples, left, left + numSamples);
            }
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock (failureMutex);
            // Only the first failure is kept; the other workers see the flag before starting
            // another patch.
            if (! failed.exchange (true))
                firstFailure = std::current_exception();
        }
    };

    // The calling thread is one of the workers: 8 threads for 3 patches gives a count of 3, so two
    // are started.
    const auto count = (size_t) std::max (1, std::min<int> (threads, (int) patches.size()));
    std::vector<std::thread> pool;
    pool.reserve (count - 1);
    for (size_t t = 1; t < count; ++t)
        pool.emplace_back (work);
    work();
    for (auto& thread : pool)
        thread.join();

    // Thrown only after the joins, since the workers hold references to this function's locals.
    if (firstFailure)
        std::rethrow_exception (firstFailure);
}
