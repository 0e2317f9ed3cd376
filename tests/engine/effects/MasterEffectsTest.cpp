// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cmath>

#include <gtest/gtest.h>

#include "engine/effects/MasterEffects.h"
#include "support/Render.h"

namespace
{
// Equal-power gains of the three chorus lines to the left and right.
constexpr float lineGainL[] { 0.99306846f, 0.70710677f, 0.11753728f };
constexpr float lineGainR[] { 0.11753738f, 0.70710677f, 0.99306846f };
constexpr double lineCentreSeconds[] { 0.022, 0.025, 0.028 };

// Sums the half-open range [start, end). An echo that falls between two samples is spread over its
// neighbours, so its gain shows in their sum and not in a single sample.
double sumOver (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += buffer.getSample (channel, i);
    return sum;
}

struct ChorusCase
{
    double sampleRate;
    int numChannels;
};

// GoogleTest prints the parameter of a case through this operator, which keeps failure messages
// readable.
std::ostream& operator<< (std::ostream& os, const ChorusCase& c)
{
    return os << c.numChannels << " channels at " << c.sampleRate << " Hz";
}
} // namespace

class ChorusImpulse : public ::testing::TestWithParam<ChorusCase>
{
};

TEST_P (ChorusImpulse, ThreeLinesEchoTheImpulseWithTheirPanGainsAfterTheDryImpulse)
{
    const auto c = GetParam();
    EnsembleChorus chorus;
    chorus.prepare (c.sampleRate);

    // 40 ms leaves room for the slowest echo: 28 ms plus the full swing of 3.5 ms is 31.5 ms.
    juce::AudioBuffer<float> bus (c.numChannels, test::samples (0.04, c.sampleRate));
    bus.clear();
    for (int ch = 0; ch < c.numChannels; ++ch)
        bus.setSample (ch, 0, 1.0f);

    // Two blocks, to show the lines carry over from block to block.
    const auto split = test::samples (0.0235, c.sampleRate);
    // Both buffers refer to the memory of bus, so processing them writes the result there. The
    // split at 23.5 ms falls after the first echo at 22 ms and before the second at 25 ms, so the
    // last two echoes must come from input stored during the first block.
    juce::AudioBuffer<float> first (bus.getArrayOfWritePointers(), c.numChannels, 0, split);
    juce::AudioBuffer<float> second (bus.getArrayOfWritePointers(), c.numChannels, split,
                                     bus.getNumSamples() - split);
    chorus.process (first, 0.75f);
    chorus.process (second, 0.75f);

    // Each line's delay swings by 3.5 ms, but in the first 30 ms its sine has barely left zero.
    const auto window = test::samples (0.0012, c.sampleRate);

    for (int ch = 0; ch < c.numChannels; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        EXPECT_EQ (bus.getSample (ch, 0), 1.0f) << "the dry impulse passes unchanged";

        // Marks where an echo may land; every other sample after the impulse must be exactly zero.
        std::vector<bool> inWindow ((size_t) bus.getNumSamples(), false);
        for (int k = 0; k < 3; ++k)
        {
            // The windows reach 1.2 ms to either side of centres 3 ms apart, such as 20.8 to 23.2
            // ms and 23.8 to 26.2 ms. They never overlap, so each sum holds a single echo.
            const auto centre = test::samples (lineCentreSeconds[k], c.sampleRate);
            for (int i = centre - window; i < centre + window; ++i)
                inWindow[(size_t) i] = true;

            const auto gain =
                c.numChannels == 1 ? lineGainL[k] + lineGainR[k] : (ch == 0 ? lineGainL[k] : lineGainR[k]);
            EXPECT_NEAR (sumOver (bus, ch, centre - window, centre + window), 0.75 * gain, 0.02 * 0.75 * gain)
                << "line " << k + 1;
        }

        for (int i = 1; i < bus.getNumSamples(); ++i)
        {
            if (! inWindow[(size_t) i])
            {
                ASSERT_EQ (bus.getSample (ch, i), 0.0f) << "sample " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, ChorusImpulse,
                          ::testing::Values (ChorusCase { 48000.0, 2 }, ChorusCase { 44100.0, 2 },
                                             ChorusCase { 96000.0, 2 }, ChorusCase { 48000.0, 1 }));

TEST (EnsembleChorus, LinesHoldAHundredAndTwentyMillisecondsPlusFourSamples)
{
    EnsembleChorus chorus;
    chorus.prepare (48000.0);
    // 0.12 s at 48000 Hz is 5760 samples, plus 4.
    EXPECT_EQ (chorus.lineLength(), 5764);
}

TEST (EnsembleChorus, AmountZeroLeavesTheBusUntouchedWhileTheLinesKeepRunning)
{
    juce::Random random (7);
    juce::AudioBuffer<float> bus (2, 3000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < bus.getNumSamples(); ++i)
            bus.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    // Copied before processing, because process() works in place and the comparison needs the
    // input as it was.
    juce::AudioBuffer<float> original (bus);

    EnsembleChorus silent, running;
    silent.prepare (48000.0);
    running.prepare (48000.0);
    silent.process (bus, 0.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < bus.getNumSamples(); ++i)
            ASSERT_EQ (bus.getSample (ch, i), original.getSample (ch, i));

    // Lines fed at amount 0 hold the same history as lines fed at full amount.
    juce::AudioBuffer<float> copy (original);
    running.process (copy, 1.0f);
    // 2000 samples are about 41.7 ms, longer than the largest delay of 31.5 ms. The input is
    // silent, so whatever comes out was stored in the lines earlier.
    juce::AudioBuffer<float> silence (2, 2000), silenceToo (2, 2000);
    silence.clear();
    silenceToo.clear();
    silent.process (silence, 1.0f);
    running.process (silenceToo, 1.0f);
    // Without this check, two silent outputs would pass the comparison below.
    EXPECT_GT (test::peak (silence, 0), 0.0f);
    for (int i = 0; i < silence.getNumSamples(); ++i)
        ASSERT_EQ (silence.getSample (0, i), silenceToo.getSample (0, i));
}

// The length and the pre-delay are in samples at the given rate.
struct ResponseCase
{
    double sampleRate;
    int length;
    int preDelay;
};

static std::ostream& operator<< (std::ostream& os, const ResponseCase& c)
{
    return os << c.sampleRate << " Hz";
}

class ImpulseResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (ImpulseResponse, LastsFiveSecondsAndStartsAfterTheFifteenMillisecondPreDelay)
{
    const auto c = GetParam();
    juce::Random random (42);
    const auto ir = makeImpulseResponse (c.sampleRate, random);

    ASSERT_EQ (ir.getNumChannels(), 2);
    ASSERT_EQ (ir.getNumSamples(), c.length);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        EXPECT_EQ (test::peak (ir, ch, 0, c.preDelay), 0.0f);
        // Together with the exact silence before it, this pins the start to within ten samples: an
        // onset any later would fail here.
        EXPECT_GT (test::peak (ir, ch, c.preDelay, c.preDelay + 10), 1.0e-3f);
        EXPECT_TRUE (test::allFinite (ir));

        // The tail decays as e^(-2.5 t / 5 s): three seconds apart the level falls to e^-1.5.
        const auto early =
            test::rms (ir, ch, test::samples (0.5, c.sampleRate), test::samples (1.5, c.sampleRate));
        const auto late =
            test::rms (ir, ch, test::samples (3.5, c.sampleRate), test::samples (4.5, c.sampleRate));
        // Both windows last one second, so the decay inside them cancels in the ratio. e^-1.5 is
        // about 0.223, and the 15% allowed for the noise accepts roughly 0.190 to 0.257.
        EXPECT_NEAR (late / early, std::exp (-1.5), 0.15 * std::exp (-1.5));
    }
}

// 15 ms is 720 samples at 48000 Hz. At 44100 Hz it is 661.5, and the expected value is the whole
// part, 661.
INSTANTIATE_TEST_SUITE_P (Rates, ImpulseResponse,
                          ::testing::Values (ResponseCase { 48000.0, 240000, 720 },
                                             ResponseCase { 44100.0, 220500, 661 }));

TEST (MakeImpulseResponse, ChannelsDifferAndEachSeedGivesItsOwnResponse)
{
    juce::Random first (1), again (1), other (2);
    const auto a = makeImpulseResponse (48000.0, first);
    const auto b = makeImpulseResponse (48000.0, again);
    const auto c = makeImpulseResponse (48000.0, other);

    // Returns at the first unequal sample. It loops over the length of x, so y must be at least as
    // long; here all responses share one rate.
    const auto differ =
        [] (const juce::AudioBuffer<float>& x, int chX, const juce::AudioBuffer<float>& y, int chY)
    {
        for (int i = 0; i < x.getNumSamples(); ++i)
            if (! juce::exactlyEqual (x.getSample (chX, i), y.getSample (chY, i)))
                return true;
        return false;
    };

    EXPECT_TRUE (differ (a, 0, a, 1));
    EXPECT_FALSE (differ (a, 0, b, 0));
    EXPECT_FALSE (differ (a, 1, b, 1));
    EXPECT_TRUE (differ (a, 0, c, 0));
    EXPECT_TRUE (differ (a, 1, c, 1));
}
