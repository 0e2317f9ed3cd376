// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/effects/BusCompressor.h"
#include "engine/simd/ScopedIeeeArithmetic.h"
#include "engine/simd/SimdTargets.h"
#include "tests/support/Targets.h"

namespace
{
// Checks BusCompressor in three ways: against juce::dsp::Compressor with equal settings, against
// the slope its ratio implies, and against itself across instruction sets and block sizes.
// signals() and make() produce a repeatable stereo input, ours() builds a compressor with the
// settings below, and compress() runs a buffer through it in place, block by block. Each run takes
// a new compressor, so no detector state carries over from an earlier one.
constexpr float thresholdDb = -9.0f, ratio = 12.0f, attackMs = 3.0f, releaseMs = 250.0f;

struct Signal
{
    const char* name;
    // Called once per channel and sample with the time in seconds. The generator comes by
    // reference, so noise draws successive values instead of repeating one.
    std::function<float (double t, int channel, juce::Random&)> sample;
};

/** Signals that keep the compressor above, below and across its threshold: loud and quiet sines,
    bursts, a step, noise, different channels, and silence after sound. */
std::vector<Signal> signals()
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    return {
        { "loud sine", [=] (double t, int, juce::Random&) { return (float) (0.9 * std::sin (twoPi * 220.0 * t)); } },
        { "quiet sine", [=] (double t, int, juce::Random&) { return (float) (0.2 * std::sin (twoPi * 440.0 * t)); } },
        { "bursts",
          [=] (double t, int, juce::Random&)
          { return (float) ((std::fmod (t, 0.4) < 0.1 ? 1.2 : 0.05) * std::sin (twoPi * 330.0 * t)); } },
        { "step", [] (double t, int, juce::Random&) { return t < 0.5 ? 0.1f : 0.8f; } },
        { "noise", [] (double, int, juce::Random& r) { return 1.6f * r.nextFloat() - 0.8f; } },
        { "channels apart",
          [=] (double t, int ch, juce::Random&)
          { return (float) ((ch == 0 ? 1.0 : 0.3) * std::sin (twoPi * (ch == 0 ? 110.0 : 880.0) * t)); } },
        { "sound then silence",
          [=] (double t, int, juce::Random&) { return t < 0.3 ? (float) std::sin (twoPi * 60.0 * t) : 0.0f; } },
    };
}

juce::AudioBuffer<float> make (const Signal& s, double rate, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // The fixed seed makes every call return the same noise. Channels alternate inside the sample
    // loop, so left and right draw different values from the one generator.
    juce::Random random (7);
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, s.sample (i / rate, ch, random));
    return buffer;
}

void compress (BusCompressor& c, juce::AudioBuffer<float>& buffer, int blockSize)
{
    const ScopedIeeeArithmetic ieee;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 48000 samples in blocks of 512 make 93 full blocks and
        // one of 384.
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        float* channels[] { buffer.getWritePointer (0, start), buffer.getWritePointer (1, start) };
        c.process (channels, 2, n);
    }
}

BusCompressor ours (double rate)
{
    BusCompressor c;
    c.setThreshold (thresholdDb);
    c.setRatio (ratio);
    c.setAttack (attackMs);
    c.setRelease (releaseMs);
    c.prepare (rate);
    return c;
}
} // namespace

TEST (BusCompressor, CompressesAsTheFrameworksCompressorWithTheSameSettings)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& s : signals())
        {
            SCOPED_TRACE (juce::String (s.name) + " at " + juce::String (rate));
            // One second of signal, long enough to include the step at 0.5 s, the silence from 0.3
            // s and three burst starts, at 0, 0.4 and 0.8 s.
            const auto numSamples = (int) rate;
            const auto input = make (s, rate, numSamples);

            juce::dsp::Compressor<float> framework;
            framework.prepare ({ rate, 512, 2 });
            framework.setThreshold (thresholdDb);
            framework.setRatio (ratio);
            framework.setAttack (attackMs);
            framework.setRelease (releaseMs);
            // Both compressors overwrite their samples, so each works on its own copy of the
            // input.
            auto want = input;
            for (int start = 0; start < numSamples; start += 512)
            {
                auto block = juce::dsp::AudioBlock<float> (want).getSubBlock ((size_t) start,
                                                                              (size_t) juce::jmin (512, numSamples - start));
                framework.process (juce::dsp::ProcessContextReplacing<float> (block));
            }

            auto got = input;
            auto compressor = ours (rate);
            compress (compressor, got, 512);

            double signal = 0.0, difference = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < numSamples; ++i)
                {
                    const double w = want.getSample (ch, i), g = got.getSample (ch, i);
                    signal += w * w;
                    difference += (g - w) * (g - w);
                }
            // The difference is judged relative to this energy, so a silent reference would leave
            // nothing to divide by.
            ASSERT_GT (signal, 0.0);
            // -90 dB is an energy ratio of 1e-9, an RMS difference of about 1/31600 of the
            // reference. The floor of 1e-30 keeps the logarithm finite when both outputs are
            // identical.
            EXPECT_LT (10.0 * std::log10 (std::max (difference, 1.0e-30) / signal), -90.0);
        }
}

TEST (BusCompressor, AboveTheThresholdTheLevelRisesATwelfthAsFast)
{
    // Once the detector has caught up with a steady sine, each 6 dB more input gives 0.5 dB more.
    constexpr double rate = 48000.0;
    const auto settledPeak = [&] (float amplitude)
    {
        juce::AudioBuffer<float> buffer (2, (int) rate);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / rate));
        auto c = ours (rate);
        compress (c, buffer, 256);
        // Only the second half is measured, so the overshoot before the detector settles does not
        // count as the peak.
        return buffer.getMagnitude (0, buffer.getNumSamples() / 2, buffer.getNumSamples() / 2);
    };
    // Peaks of 1.0 and 0.5 are 0 dB and about -6 dB, both above the -9 dB threshold, so both lie
    // on the compressed slope. The expected rise is 6.02 / 12, about 0.50 dB.
    const auto rise = juce::Decibels::gainToDecibels (settledPeak (1.0f) / settledPeak (0.5f));
    EXPECT_NEAR (rise, 20.0 * std::log10 (2.0) / ratio, 0.05);
}

TEST (BusCompressor, EveryInstructionSetGivesTheSameBitsWhateverTheBlockSize)
{
    constexpr double rate = 48000.0;
    // Index 2 is the bursts signal, whose peak jumps between 1.2 and 0.05, so the gain has to move
    // in both directions. Reordering signals() would change what this test covers.
    const auto input = make (signals()[2], rate, 48000);
    // Declared outside the lambda, so the output of the first target at block size 1 is the
    // reference for all later runs, on other targets too.
    juce::AudioBuffer<float> first;
    test::forEachTarget (SimdTargets::availableTargets (HWY_TARGETS),
                         [&]
                         {
                             // Sizes 1 and 37 do not divide into whole vectors of 4, 8 or 16
                             // floats, while 64 and its multiples do.
                             for (const auto blockSize : { 1, 37, 64, 512, 4096 })
                             {
                                 SCOPED_TRACE (blockSize);
                                 auto got = input;
                                 auto c = ours (rate);
                                 compress (c, got, blockSize);
                                 if (first.getNumSamples() == 0)
                                 {
                                     first = got;
                                     continue;
                                 }
                                 // Comparing bytes is stricter than comparing floats: 0.0 and -0.0
                                 // would count as different.
                                 for (int ch = 0; ch < 2; ++ch)
                                     ASSERT_EQ (std::memcmp (got.getReadPointer (ch), first.getReadPointer (ch),
                                                             sizeof (float) * (size_t) got.getNumSamples()),
                                                0);
                             }
                         });
}
