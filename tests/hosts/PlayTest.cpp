// SPDX-License-Identifier: AGPL-3.0-or-later
// The built bundles played as a host plays them: notes in, stereo out, at the pitches played, with
// automation reaching the sound, at every common sample rate and at block sizes from 1 to 4096,
// fixed or changing from block to block.

#include <gtest/gtest.h>

#include "HostedPlugin.h"

namespace
{
using hosted::Format;

constexpr float maxSaneLevel = 4.0f;

/** A pure tone at the note's pitch for measuring: both oscillators off (they carry a random detune
    of up to 4 cents per note, in opposite directions, which beats), the sine at the note's pitch
    at full level, no delayed vibrato, and no chorus (its moving delays bend the pitch) or reverb.
*/
void steadyPitch (juce::AudioPluginInstance& plugin, Format format)
{
    hosted::automate (plugin, format, "levA", 0.0f);
    hosted::automate (plugin, format, "levB", 0.0f);
    hosted::automate (plugin, format, "hull", 1.0f);
    hosted::automate (plugin, format, "song", 0.0f);
    hosted::automate (plugin, format, "ensemble", 0.0f);
    hosted::automate (plugin, format, "reverb", 0.0f);
}

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    return peak;
}

class Play : public ::testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Formats, Play, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosted::nameOf (info.param)); });

TEST_P (Play, ChordSoundsAtItsPitches)
{
    constexpr double rate = 48000.0;
    auto plugin = hosted::create (GetParam(), rate, 256);
    ASSERT_NE (plugin, nullptr);
    steadyPitch (*plugin, GetParam());

    const std::vector<int> chord { 60, 64, 67 };
    std::vector<hosted::Note> notes;
    for (auto n : chord)
        notes.push_back ({ 0, n, true });

    const auto out = hosted::render (*plugin, notes, (int) (0.8 * rate), 256);
    ASSERT_EQ (hosted::countNonFinite (out), 0);
    EXPECT_LT (peakOf (out), maxSaneLevel);

    const auto from = (int) (0.3 * rate), to = (int) (0.75 * rate);
    EXPECT_GT (hosted::rms (out, from, to), 0.01);
    EXPECT_NE (out.getRMSLevel (0, from, to - from), out.getRMSLevel (1, from, to - from)) << "stereo spread";

    // Each chord tone is where it belongs, and stands well above the whole tones between them.
    const auto between = juce::jmax (hosted::magnitudeAt (out, rate, hosted::noteHz (62), from, to),
                                     hosted::magnitudeAt (out, rate, hosted::noteHz (66), from, to));
    for (auto n : chord)
    {
        SCOPED_TRACE (n);
        const auto found = hosted::strongestNear (out, rate, hosted::noteHz (n), 40.0, from, to);
        EXPECT_NEAR (hosted::centsBetween (found, hosted::noteHz (n)), 0.0, 3.0);
        EXPECT_GT (hosted::magnitudeAt (out, rate, hosted::noteHz (n), from, to), 5.0 * between);
    }
}

TEST_P (Play, AutomationDuringTheRenderReachesTheSound)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto plugin = hosted::create (GetParam(), rate, block);
    ASSERT_NE (plugin, nullptr);
    const auto format = GetParam();

    // Both changes at block starts, as a host delivers automation between blocks.
    const auto mutedAt = block * (int) (0.5 * rate / block), restoredAt = block * (int) (1.0 * rate / block);
    const auto out = hosted::render (*plugin, { { 0, 60, true }, { 0, 64, true }, { 0, 67, true } },
                                     (int) (1.5 * rate), block,
                                     [&] (int start)
                                     {
                                         if (start == mutedAt)
                                             hosted::automate (*plugin, format, "out", 0.0f);
                                         if (start == restoredAt)
                                             hosted::automate (*plugin, format, "out", 1.0f);
                                     });

    ASSERT_EQ (hosted::countNonFinite (out), 0);
    EXPECT_GT (hosted::rms (out, (int) (0.3 * rate), mutedAt), 0.01);
    // The output gain glides for 50 ms; after that, an output level of 0 is silence.
    EXPECT_LT (hosted::rms (out, mutedAt + (int) (0.1 * rate), restoredAt), 1e-6);
    EXPECT_GT (hosted::rms (out, restoredAt + (int) (0.2 * rate), (int) (1.5 * rate)), 0.01);
}

// ---- Sample rates and block sizes ---------------------------------------------------------------

struct BlockPlan
{
    const char* name;
    int maxBlockSize;
    bool varying; // sizes change from block to block, empty blocks included
};

struct GridCase
{
    Format format;
    double sampleRate;
    BlockPlan plan;
};

std::vector<GridCase> gridCases()
{
    const BlockPlan fixed1 { "fixed1", 1, false }, fixed4096 { "fixed4096", 4096, false },
        varying4096 { "varying4096", 4096, true };

    std::vector<GridCase> cases;
    for (auto format : { Format::vst3, Format::lv2 })
    {
        for (auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
            for (const auto& plan : { fixed1, fixed4096, varying4096 })
                cases.push_back ({ format, rate, plan });

        // Sizes hosts use, odd ones among them, and a host that varies under a small maximum.
        for (const auto& plan :
             { BlockPlan { "fixed2", 2, false }, BlockPlan { "fixed3", 3, false },
               BlockPlan { "fixed17", 17, false }, BlockPlan { "fixed64", 64, false },
               BlockPlan { "fixed441", 441, false }, BlockPlan { "fixed1000", 1000, false },
               BlockPlan { "fixed2048", 2048, false }, BlockPlan { "varying100", 100, true } })
            cases.push_back ({ format, 48000.0, plan });
    }
    return cases;
}

void PrintTo (const GridCase& c, std::ostream* stream)
{
    *stream << hosted::nameOf (c.format) << " " << c.sampleRate << " Hz " << c.plan.name;
}

class RateAndBlock : public ::testing::TestWithParam<GridCase>
{
};

INSTANTIATE_TEST_SUITE_P (Grid, RateAndBlock, ::testing::ValuesIn (gridCases()),
                          [] (const auto& info)
                          {
                              return std::string (hosted::nameOf (info.param.format)) + "_" +
                                     std::to_string ((int) info.param.sampleRate) + "_" +
                                     info.param.plan.name;
                          });

TEST_P (RateAndBlock, HeldNoteIsFiniteAudibleAndInTune)
{
    const auto& c = GetParam();
    auto plugin = hosted::create (c.format, c.sampleRate, c.plan.maxBlockSize);
    ASSERT_NE (plugin, nullptr);
    steadyPitch (*plugin, c.format);

    // Sizes of a host that changes its block every time: empty blocks, single samples, small and
    // large ones, and the full maximum, in a fixed pseudo-random order.
    juce::Random random (c.plan.maxBlockSize);
    const auto nextBlockSize = [&] (int) -> int
    {
        if (! c.plan.varying)
            return c.plan.maxBlockSize;

        switch (random.nextInt (6))
        {
            case 0:
                return 0;
            case 1:
                return 1;
            case 2:
                return 1 + random.nextInt (juce::jmin (64, c.plan.maxBlockSize));
            case 3:
                return c.plan.maxBlockSize;
            default:
                return 1 + random.nextInt (c.plan.maxBlockSize);
        }
    };

    constexpr int note = 57; // A3, 220 Hz
    const auto rate = c.sampleRate;
    const auto out = hosted::render (*plugin, { { 0, note, true } }, (int) (0.6 * rate), nextBlockSize);

    ASSERT_EQ (hosted::countNonFinite (out), 0);
    EXPECT_LT (peakOf (out), maxSaneLevel);

    const auto from = (int) (0.25 * rate), to = (int) (0.6 * rate);
    EXPECT_GT (hosted::rms (out, from, to), 1e-3);

    // A plug-in that ran at another rate than the host's would be a semitone or more off.
    const auto found = hosted::strongestNear (out, rate, hosted::noteHz (note), 100.0, from, to);
    EXPECT_NEAR (hosted::centsBetween (found, hosted::noteHz (note)), 0.0, 3.0);
}
} // namespace
