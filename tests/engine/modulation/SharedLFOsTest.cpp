// SPDX-License-Identifier: AGPL-3.0-or-later
#include <algorithm>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "engine/modulation/SharedLFOs.h"

namespace
{
// Pins down the rates, ranges and depths of the modulators in SharedLFOs, and that none of them
// depends on the block size. The tests call prepare() first, which sizes the output vectors, then
// process(), which fills them from the start and moves the phases on. The phases are in radians,
// wrap at 2 pi and carry over from block to block; the tests read them directly to measure rates
// or to predict the next output.
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** Phase advance over one sample as a rate in Hz, across a wrap at 2 pi. */
double rateHz (double before, double after, double sampleRate)
{
    // Holds only while the phase moves less than one turn per sample. At 8000 Hz, a step from 6.28
    // to 0.00388 gives -6.27612, which becomes 0.00707 after adding 2 pi, or about 9 Hz.
    auto step = after - before;
    if (step < 0.0)
        step += twoPi;
    return step * sampleRate / twoPi;
}
} // namespace

TEST (SharedLFOs, PwmZeroLeavesBothPulseWidthsStillWhileTheOtherModulatorsRun)
{
    SharedLFOs lfos;
    lfos.prepare (512);
    for (int block = 0; block < 20; ++block)
        lfos.process (512, 48000.0, 0.0f);

    for (size_t i = 0; i < 512; ++i)
    {
        ASSERT_EQ (lfos.pwmA[i], 0.0f) << i;
        ASSERT_EQ (lfos.pwmB[i], 0.0f) << i;
    }

    // The first and last samples of the latest block must differ, so a modulator that stood still
    // along with the pulse widths would fail.
    EXPECT_NE (lfos.vib[511], lfos.vib[0]);
    EXPECT_NE (lfos.wow[511], lfos.wow[0]);
    EXPECT_NE (lfos.flut[511], lfos.flut[0]);
}

TEST (SharedLFOs, PulseWidthBMovesAgainstAAtFourFifthsOfItsSwing)
{
    for (const auto pwm : { 0.2f, 0.55f, 1.0f })
    {
        SCOPED_TRACE (pwm);
        SharedLFOs lfos;
        lfos.prepare (1000);
        auto largestA = 0.0f;

        // 0.6 Hz needs a little under 2 s for a full cycle; 2 s at 1000 samples per block.
        for (int block = 0; block < 96; ++block)
        {
            lfos.process (1000, 48000.0, pwm);
            for (size_t i = 0; i < 1000; ++i)
            {
                // Compared exactly, so B has to equal this very float product of the stored A; a
                // value merely close to it fails.
                ASSERT_EQ (lfos.pwmB[i], lfos.pwmA[i] * -0.8f) << "block " << block << ", sample " << i;
                largestA = juce::jmax (largestA, std::abs (lfos.pwmA[i]));
            }
        }

        // The swing is 0.22 at full depth, so a depth of 0.55 should peak at 0.121.
        EXPECT_NEAR (largestA, 0.22f * pwm, 1.0e-4f);
    }
}

TEST (SharedLFOs, VibratoRunsAtFivePointFourHertzWhateverTheBlockSize)
{
    for (const auto blockSize : { 1, 37, 480, 48000 })
    {
        SCOPED_TRACE (blockSize);
        SharedLFOs lfos;
        lfos.prepare (blockSize);
        // Every block size covers exactly one second, so each phase ends at its rate in cycles.
        // With blocks of 37 the last one has only 11 samples.
        for (int done = 0; done < 48000; done += blockSize)
            lfos.process (juce::jmin (blockSize, 48000 - done), 48000.0, 0.2f);

        // 5.4 cycles leave 0.4 of a cycle after wrapping; the pulse-width sine has done 0.6.
        EXPECT_NEAR (lfos.vibPhase, twoPi * 0.4, 1.0e-8);
        EXPECT_NEAR (lfos.pwmPhase, twoPi * 0.6, 1.0e-8);
        // The drift sines run at 0.11 and 0.29 Hz, so after one second neither has wrapped.
        EXPECT_NEAR (lfos.wowDriftPhase, twoPi * 0.11, 1.0e-8);
        EXPECT_NEAR (lfos.flutterDriftPhase, twoPi * 0.29, 1.0e-8);
    }
}

TEST (SharedLFOs, WowAndFlutterRatesDriftWithinTheirBounds)
{
    // The drift sines take about 9 s (wow) and 3.4 s (flutter) per cycle; 12 s sees both extremes.
    constexpr double sampleRate = 8000.0;
    constexpr int blockSize = 400;
    SharedLFOs lfos;
    lfos.prepare (blockSize);

    // The starting values lie outside any possible rate, so the first measurement replaces all
    // four.
    auto wowLow = 1.0e9, wowHigh = 0.0, flutterLow = 1.0e9, flutterHigh = 0.0;
    // 240 blocks of 400 samples are 96000 samples, or 12 s at 8000 Hz.
    for (int block = 0; block < 12 * 20; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto wowBefore = lfos.wowPhase, flutterBefore = lfos.flutterPhase;
            // One sample at a time, so that each phase difference is the rate at that moment and
            // not an average over a block.
            lfos.process (1, sampleRate, 0.0f);
            const auto wow = rateHz (wowBefore, lfos.wowPhase, sampleRate);
            const auto flutter = rateHz (flutterBefore, lfos.flutterPhase, sampleRate);
            wowLow = juce::jmin (wowLow, wow);
            wowHigh = juce::jmax (wowHigh, wow);
            flutterLow = juce::jmin (flutterLow, flutter);
            flutterHigh = juce::jmax (flutterHigh, flutter);
        }
    }

    // The bounds are the centre rates plus and minus their drift: 0.75 with 0.22 for wow, 7.3 with
    // 1.4 for flutter. The margin of 1e-6 absorbs the rounding from subtracting nearby phases.
    EXPECT_GE (wowLow, 0.53 - 1.0e-6);
    EXPECT_LE (wowHigh, 0.97 + 1.0e-6);
    EXPECT_GE (flutterLow, 5.9 - 1.0e-6);
    EXPECT_LE (flutterHigh, 8.7 + 1.0e-6);

    // The rates do drift across most of their span.
    EXPECT_LT (wowLow, 0.55);
    EXPECT_GT (wowHigh, 0.95);
    EXPECT_LT (flutterLow, 6.0);
    EXPECT_GT (flutterHigh, 8.6);
}

TEST (SharedLFOs, OutputsStayWithinUnitRangeAndFollowTheirPhases)
{
    SharedLFOs lfos;
    lfos.prepare (256);

    for (int block = 0; block < 200; ++block)
    {
        // Read before process(), which moves the phases on to the start of the next block.
        const auto vibPhase = lfos.vibPhase, wowPhase = lfos.wowPhase, flutterPhase = lfos.flutterPhase;
        lfos.process (256, 44100.0, 1.0f);

        // The first sample of a block is the sine of the phase the block started from.
        ASSERT_NEAR (lfos.vib[0], std::sin (vibPhase), 1.0e-6);
        ASSERT_NEAR (lfos.wow[0], std::sin (wowPhase), 1.0e-6);
        ASSERT_NEAR (lfos.flut[0], std::sin (flutterPhase), 1.0e-6);

        for (auto* v : { &lfos.vib, &lfos.wow, &lfos.flut })
            for (const auto x : *v)
                ASSERT_LE (std::abs (x), 1.0f);
    }
}

TEST (SharedLFOs, EverySampleIsTheSineOfItsPhaseWhateverTheBlockSize)
{
    // The phases stepped sample by sample in double, the rates of wow and flutter following their
    // drift sines, and the sine of each taken as the float it is stored as: the outputs may differ
    // from that by a float's rounding and the phases' last digits.
    for (const auto& [rate, blockSize] : { std::pair { 48000.0, 256 }, std::pair { 44100.0, 37 },
                                          std::pair { 8000.0, 1 }, std::pair { 192000.0, 4096 } })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
        SharedLFOs lfos;
        lfos.prepare (blockSize);
        // The reference phases start at zero, which the outputs of a new SharedLFOs must match
        // from their first sample.
        double vib = 0.0, wow = 0.0, wowDrift = 0.0, flutter = 0.0, flutterDrift = 0.0, pwm = 0.0;
        const auto inc = [r = rate] (double hz) { return twoPi * hz / r; };
        // One subtraction is enough, because a step is far smaller than a turn: even 8.7 Hz at
        // 8000 Hz advances by only about 0.007.
        const auto advance = [] (double& phase, double by)
        {
            phase += by;
            if (phase > twoPi)
                phase -= twoPi;
        };

        double worst = 0.0;
        for (int done = 0; done < (int) rate; done += blockSize)
        {
            const auto n = juce::jmin (blockSize, (int) rate - done);
            lfos.process (n, rate, 0.7f);
            for (int j = 0; j < n; ++j)
            {
                const auto i = (size_t) j;
                // Compared before the phases advance, since a sample is the sine of the phase it
                // starts from. The cast to double gives all the arguments of std::max one type.
                worst = std::max ({ worst, std::abs (lfos.vib[i] - std::sin (vib)), std::abs (lfos.wow[i] - std::sin (wow)),
                                    std::abs (lfos.flut[i] - std::sin (flutter)),
                                    (double) std::abs (lfos.pwmA[i] - (float) std::sin (pwm) * 0.7f * 0.22f) });
                // Both rates are taken from the drift phases before those advance; stepping the
                // drifts first would shift the rates by one sample.
                const auto wowRate = 0.75 + 0.22 * std::sin (wowDrift);
                const auto flutterRate = 7.3 + 1.4 * std::sin (flutterDrift);
                advance (vib, inc (5.4));
                advance (wow, inc (wowRate));
                advance (wowDrift, inc (0.11));
                advance (flutter, inc (flutterRate));
                advance (flutterDrift, inc (0.29));
                advance (pwm, inc (0.6));
            }
        }
        // Rounding to float moves a value just below 1 by up to about 3e-8, so this limit leaves
        // little room for errors in the phases.
        EXPECT_LT (worst, 1.0e-7);
    }
}

TEST (SharedLFOs, AnEmptyBlockLeavesThePhasesAndPrepareKeepsThem)
{
    SharedLFOs lfos;
    lfos.prepare (64);
    // Moves all phases away from zero first; otherwise a prepare() that reset them would go
    // unnoticed.
    lfos.process (64, 48000.0, 0.5f);

    // Both arrays list the phases in the same order, so the index in a failure message identifies
    // the phase.
    const double before[] { lfos.vibPhase,     lfos.wowPhase,          lfos.wowDriftPhase,
                            lfos.flutterPhase, lfos.flutterDriftPhase, lfos.pwmPhase };
    lfos.process (0, 48000.0, 0.5f);
    lfos.prepare (1024);
    const double after[] { lfos.vibPhase,     lfos.wowPhase,          lfos.wowDriftPhase,
                           lfos.flutterPhase, lfos.flutterDriftPhase, lfos.pwmPhase };

    for (size_t i = 0; i < std::size (before); ++i)
        EXPECT_EQ (after[i], before[i]) << "phase " << i;

    // The vectors must have the size given to the latest prepare(), 1024, and not the earlier 64.
    for (auto* v : { &lfos.vib, &lfos.wow, &lfos.flut, &lfos.pwmA, &lfos.pwmB })
        EXPECT_EQ (v->size(), 1024u);
}
