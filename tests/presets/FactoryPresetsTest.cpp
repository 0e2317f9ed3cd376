// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"

namespace
{
// The bank as published, one row per parameter and one column per patch; "sub" is 0 after every
// patch because applying a patch turns it off first.
struct ExpectedRow
{
    const char* id;
    // The column is the patch index, the same one that apply() and expectedNames take. A row with
    // too few values still compiles, with 0.0f filling the columns at its end, so a new patch
    // needs a value in every row as well as a larger array.
    float values[19];
};

// clang-format off
const ExpectedRow expectedBank[] {
        { "waveA", { 1.0f, 0.7f, 0.05f, 0.8f, 0.04f, 0.59f, 0.59f, 0.15f, 0.25f, 0.1f, 0.75f, 0.35f, 0.15f, 0.85f, 0.3f, 0.5f, 0.05f, 0.3f, 0.0f } },
        { "widthA", { 0.58f, 0.35f, 0.5f, 0.35f, 0.48f, 0.76f, 0.76f, 0.5f, 0.5f, 0.5f, 0.3f, 0.55f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.1f } },
        { "levA", { 0.95f, 0.8f, 0.85f, 0.6f, 0.94f, 0.92f, 0.92f, 0.9f, 0.8f, 0.85f, 0.9f, 0.6f, 0.85f, 0.8f, 0.85f, 0.3f, 0.95f, 0.8f, 0.0f } },
        { "waveB", { 0.0f, 0.75f, 0.1f, 0.85f, 0.51f, 0.775f, 0.775f, 0.6f, 0.3f, 0.65f, 0.8f, 0.4f, 0.2f, 0.9f, 0.35f, 0.5f, 0.1f, 0.32f, 0.0f } },
        { "widthB", { 0.1f, 0.4f, 0.5f, 0.3f, 0.72f, 0.56f, 0.56f, 0.35f, 0.55f, 0.4f, 0.28f, 0.6f, 0.5f, 0.2f, 0.55f, 0.5f, 0.5f, 0.52f, 0.1f } },
        { "levB", { 1.0f, 0.7f, 0.75f, 0.5f, 0.88f, 0.87f, 0.87f, 0.5f, 0.75f, 0.6f, 0.7f, 0.55f, 0.8f, 0.65f, 0.75f, 0.2f, 0.4f, 0.75f, 0.0f } },
        { "detB", { 0.0f, 9.0f, 8.0f, 10.0f, 2.0f, 4.0f, 4.0f, 5.0f, 6.0f, 13.0f, 11.0f, 4.0f, 14.0f, 8.0f, 6.0f, 3.0f, 2.0f, 9.0f, 0.0f } },
        { "ring", { 1.0f, 0.0f, 0.0f, 0.0f, 0.42f, 0.0f, 0.0f, 0.0f, 0.0f, 0.65f, 0.0f, 0.0f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "song", { 0.0f, 0.3f, 0.3f, 0.15f, 0.18f, 0.0f, 0.18f, 0.1f, 0.4f, 0.05f, 0.1f, 0.3f, 0.25f, 0.0f, 0.3f, 0.15f, 0.0f, 0.35f, 0.0f } },
        { "pwm", { 1.0f, 0.45f, 0.3f, 0.15f, 0.48f, 0.22f, 0.22f, 0.15f, 0.25f, 0.1f, 0.1f, 0.35f, 0.2f, 0.05f, 0.15f, 0.4f, 0.1f, 0.25f, 0.0f } },
        { "noise", { 0.0f, 0.0f, 0.04f, 0.0f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f, 0.08f, 0.0f, 0.15f, 0.0f, 0.6f, 0.0f, 0.0f, 0.0f } },
        { "surface", { 20.0f, 420.0f, 90.0f, 30.0f, 254.0f, 417.0f, 99.0f, 300.0f, 120.0f, 400.0f, 20.0f, 200.0f, 150.0f, 250.0f, 80.0f, 350.0f, 180.0f, 140.0f, 20.0f } },
        { "depth", { 1800.0f, 2600.0f, 850.0f, 750.0f, 239.0f, 213.0f, 507.0f, 5500.0f, 1800.0f, 6000.0f, 380.0f, 2400.0f, 3200.0f, 4500.0f, 1200.0f, 2800.0f, 5000.0f, 2000.0f, 100.0f } },
        { "glint", { 0.0f, 0.2f, 0.35f, 0.1f, 0.78f, 0.0f, 0.4f, 0.5f, 0.15f, 0.7f, 0.55f, 0.2f, 0.25f, 0.4f, 0.3f, 0.2f, 0.35f, 0.2f, 0.0f } },
        { "fA", { 0.004f, 0.3f, 0.045f, 0.3f, 0.039f, 0.004f, 0.004f, 0.01f, 0.8f, 0.005f, 0.05f, 0.6f, 0.15f, 0.01f, 1.8f, 0.5f, 0.004f, 0.3f, 0.004f } },
        { "fD", { 2.87f, 1.2f, 0.55f, 1.0f, 0.068f, 1.34f, 0.03f, 0.25f, 1.5f, 0.6f, 0.4f, 1.8f, 0.9f, 0.3f, 2.5f, 1.5f, 0.15f, 1.0f, 0.03f } },
        { "hull", { 0.88f, 0.1f, 0.2f, 0.9f, 0.66f, 1.0f, 1.0f, 0.05f, 0.4f, 0.0f, 0.1f, 0.85f, 0.15f, 0.0f, 0.2f, 0.0f, 0.0f, 0.25f, 0.83f } },
        { "a", { 1.65f, 0.5f, 0.05f, 1.2f, 0.658f, 0.062f, 0.062f, 0.005f, 1.4f, 0.005f, 0.02f, 0.9f, 0.25f, 0.01f, 2.2f, 1.0f, 0.004f, 0.6f, 1.4f } },
        { "d", { 3.0f, 0.8f, 0.4f, 1.0f, 1.09f, 0.613f, 1.02f, 0.35f, 1.2f, 1.0f, 0.5f, 1.5f, 0.8f, 0.4f, 1.5f, 1.2f, 0.25f, 0.9f, 2.35f } },
        { "s", { 0.79f, 0.8f, 0.8f, 0.8f, 0.44f, 0.0f, 0.47f, 0.15f, 0.85f, 0.05f, 0.6f, 0.7f, 0.75f, 0.4f, 0.9f, 0.5f, 0.0f, 0.7f, 0.85f } },
        { "r", { 1.8f, 1.8f, 1.4f, 2.8f, 2.85f, 0.643f, 0.643f, 0.4f, 2.5f, 1.2f, 0.8f, 3.5f, 1.6f, 0.5f, 3.0f, 2.5f, 0.3f, 2.0f, 2.15f } },
        { "bloom", { 0.0f, 0.5f, 0.6f, 0.55f, 0.63f, 0.56f, 0.56f, 0.1f, 0.55f, 0.0f, 0.2f, 0.5f, 0.35f, 0.1f, 0.7f, 0.3f, 0.0f, 0.5f, 0.0f } },
        { "track", { 0.0f, 0.55f, 0.6f, 0.3f, 0.58f, 0.35f, 0.35f, 0.6f, 0.4f, 0.5f, 0.2f, 0.5f, 0.55f, 0.4f, 0.3f, 0.2f, 0.6f, 0.45f, 0.0f } },
        { "touch", { 0.0f, 0.35f, 0.65f, 0.3f, 0.49f, 0.28f, 0.0f, 0.6f, 0.3f, 0.4f, 0.7f, 0.4f, 0.4f, 0.5f, 0.3f, 0.3f, 0.65f, 0.4f, 0.0f } },
        { "flutter", { 0.23f, 0.15f, 0.05f, 0.3f, 0.25f, 0.1f, 0.1f, 0.0f, 0.1f, 0.0f, 0.0f, 0.2f, 0.05f, 0.0f, 0.1f, 0.15f, 0.0f, 0.2f, 0.16f } },
        { "ensemble", { 0.51f, 0.8f, 0.7f, 0.85f, 0.32f, 0.31f, 0.41f, 0.3f, 0.75f, 0.4f, 0.2f, 0.65f, 0.6f, 0.3f, 0.6f, 0.5f, 0.15f, 1.0f, 0.84f } },
        { "wide", { 1.0f, 0.85f, 0.8f, 0.9f, 0.99f, 0.69f, 1.0f, 0.6f, 0.9f, 0.7f, 0.5f, 0.95f, 0.85f, 0.6f, 0.8f, 0.9f, 0.5f, 1.0f, 0.65f } },
        { "reverb", { 0.74f, 0.5f, 0.45f, 0.6f, 0.56f, 0.12f, 0.37f, 0.2f, 0.55f, 0.4f, 0.15f, 0.7f, 0.4f, 0.25f, 0.5f, 0.6f, 0.15f, 0.45f, 0.55f } },
        { "bit", { 0.18f, 0.15f, 0.28f, 0.35f, 0.18f, 0.27f, 0.05f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.55f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "out", { 0.87f, 0.72f, 0.72f, 0.75f, 0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.68f, 0.75f, 0.7f, 0.72f, 0.65f, 0.72f, 0.68f, 0.72f, 0.7f, 0.33f } },
        { "sub", { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
};
// clang-format on

const char* const expectedNames[] { "VEZOZID", "Classic", "Damped",   "Calm",      "Stones",  "Short Pizz", "Sharpy",
                                    "Radio FM", "Full Body", "Thin Bin", "Flash", "Phaser", "Bright Ph", "Thin Pha",
                                    "Swell",   "Noizy",   "Clavi Shrt", "Strings", "Sine" };

// Values come in table order and in real units, so two snapshots can be compared element by
// element with no ids. The tests compare them exactly, which makes even a change of one float step
// count as a change.
std::vector<float> snapshot (juce::AudioProcessorValueTreeState& state)
{
    std::vector<float> values;
    for (const auto& row : SurlaParam::table())
        values.push_back (test::get (state, row.id));
    return values;
}

// Moves every parameter away from its default, and raises "sub".
void scramble (juce::AudioProcessorValueTreeState& state, int salt)
{
    for (const auto& row : SurlaParam::table())
    {
        // The salt and the length of the id spread the values, and fmod wraps them into 0 to 1.
        // With salt 0, "waveA" has five letters: 0.37 + 0.865 = 1.235, giving 0.235. With salt 3,
        // "s" gives 0.37 + 0.33 + 0.173 = 0.873. Ids of equal length share a proportion.
        const auto proportion = std::fmod (0.37f + 0.11f * (float) salt + 0.173f * (float) std::strlen (row.id), 1.0f);
        // Takes the normalised position within the range, not a value in hertz or seconds, so one
        // formula serves every row.
        state.getParameter (row.id)->setValueNotifyingHost (proportion);
    }
    // Comes after the loop so that it overrides the computed value: "sub" is then well above 0 for
    // every salt, and a patch that failed to turn it off would show.
    test::set (state, "sub", 0.8f);
}
} // namespace

TEST (FactoryPresets, BankHasNineteenNamedPatches)
{
    // Both sizes are asserted before the loop, which indexes the names and expectedNames up to 18.
    ASSERT_EQ (SurlaPresets::factory().size(), 19u);
    ASSERT_EQ (SurlaPresets::factoryNames().size(), 19u);
    for (size_t i = 0; i < 19; ++i)
        EXPECT_EQ (SurlaPresets::factoryNames()[i], juce::String (expectedNames[i])) << i;
}

TEST (FactoryPresets, OnlyTheFirstPatchNamesSubAndTheOthersNameEveryOtherParameter)
{
    const auto& bank = SurlaPresets::factory();
    // 31 is the whole table including "sub"; the other patches have 30 entries because they leave
    // it out.
    EXPECT_EQ (bank[0].size(), 31u);
    // at() throws when the key is missing, which fails the test, whereas operator[] on a map would
    // supply a 0 that passes.
    EXPECT_EQ (bank[0].at ("sub"), 0.0f);
    for (size_t i = 1; i < bank.size(); ++i)
    {
        EXPECT_EQ (bank[i].size(), 30u) << i;
        // Together with the size this works by counting: 30 entries without "sub" cover the 30
        // other rows as long as each key is an id from the table.
        EXPECT_EQ (bank[i].count ("sub"), 0u) << i;
    }
}

TEST (FactoryPresets, ApplyingAPatchSetsEveryParameterToItsPublishedValue)
{
    auto processor = test::makeProcessor (48000.0, 512);
    auto& state = processor->apvts;

    for (int patch = 0; patch < 19; ++patch)
    {
        SCOPED_TRACE (expectedNames[patch]);
        // One processor serves all patches, and neighbours can share values: "Short Pizz" and
        // "Sharpy" both have "waveA" at 0.59. Without the scramble, a parameter that the second
        // patch failed to write would still hold the right value from the first.
        scramble (state, patch);
        SurlaPresets::apply (state, patch);

        // Exact, unlike the check in the loop, which would let a tiny remainder through.
        EXPECT_EQ (test::get (state, "sub"), 0.0f);
        for (const auto& row : expectedBank)
        {
            SCOPED_TRACE (row.id);
            // The tolerance grows with the value: 5000 Hz may be off by about 0.01, while an
            // expected 0 leaves only the fixed 1.0e-7, without which the allowance there would be
            // nothing.
            const auto expected = row.values[patch];
            // Logarithmic ranges round-trip through the normalised value to within a few ulps.
            EXPECT_NEAR (test::get (state, row.id), expected, std::abs (expected) * 2.0e-6f + 1.0e-7f);
        }
    }
}

TEST (FactoryPresets, SinePatchSilencesBothOscillators)
{
    auto processor = test::makeProcessor (48000.0, 512);
    // Index 18 is the last column, "Sine". Its "noise" and "sub" are 0 as well, so with both
    // oscillator levels at 0 the patch relies on "hull", whose hint in the table is "add sine".
    SurlaPresets::apply (processor->apvts, 18);
    EXPECT_EQ (test::get (processor->apvts, "levA"), 0.0f);
    EXPECT_EQ (test::get (processor->apvts, "levB"), 0.0f);
    EXPECT_FLOAT_EQ (test::get (processor->apvts, "hull"), 0.83f);
    EXPECT_FLOAT_EQ (test::get (processor->apvts, "out"), 0.33f);
}

TEST (FactoryPresets, ApplyingTwiceEqualsApplyingOnce)
{
    auto processor = test::makeProcessor (48000.0, 512);
    for (int patch = 0; patch < 19; ++patch)
    {
        scramble (processor->apvts, patch);
        SurlaPresets::apply (processor->apvts, patch);
        const auto once = snapshot (processor->apvts);
        // Starts from the patch's own values instead of scrambled ones, so a value that crept by a
        // float step on each application would differ from the first snapshot.
        SurlaPresets::apply (processor->apvts, patch);
        EXPECT_EQ (snapshot (processor->apvts), once) << expectedNames[patch];
    }
}

TEST (FactoryPresets, IndicesOutsideTheBankChangeNothing)
{
    auto processor = test::makeProcessor (48000.0, 512);
    // Puts the state away from the defaults and from any patch, so an index that was clamped to
    // the first or last patch, or that reset the parameters, could not pass unnoticed.
    scramble (processor->apvts, 3);
    const auto before = snapshot (processor->apvts);

    // -1 and 19 border the valid 0 to 18. 1000 would reach patch 12 if the index were wrapped by
    // the bank size.
    for (auto index : { -1, 19, 1000, std::numeric_limits<int>::min() })
    {
        SurlaPresets::apply (processor->apvts, index);
        EXPECT_EQ (snapshot (processor->apvts), before) << index;
    }
}

// A fortissimo chord starts with every oscillator in phase, and the bus compressor's 3 ms attack
// lets the first milliseconds through: patches with a fast attack or the quantiser's drive
// (Flash, Classic, Thin Bin) peak up to about +1.6 dBFS there before the compressor holds them.
// The bound is set to catch a runaway level, not that onset.
TEST (FactoryPresets, EveryPatchPlaysAFortissimoChordFiniteAudibleAndBounded)
{
    constexpr double rate = 48000.0;
    const int chord[] { 36, 48, 55, 60, 64, 67, 71, 76 };

    for (int patch = 0; patch < 19; ++patch)
    {
        SCOPED_TRACE (expectedNames[patch]);
        // A new processor for each patch keeps the release and reverb tail of one chord out of the
        // next measurement.
        auto processor = test::makeProcessor (rate, 512);
        SurlaPresets::apply (processor->apvts, patch);

        juce::MidiBuffer score;
        for (auto note : chord)
        {
            // All eight notes start on sample 0 at the highest velocity, the loudest start a score
            // can ask of them. The buffer sorts events by position, so each note-off can be added
            // right after its note-on.
            score.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
            score.addEvent (juce::MidiMessage::noteOff (1, note), test::samples (2.5, rate));
        }

        // Four seconds leave 1.5 s after the note-offs, so the release is checked for finite
        // samples and level too.
        const auto out = test::render (*processor, score, test::samples (4.0, rate), 512);
        // Stops here because comparisons with NaN are false and could hide a bad sample from the
        // peaks below. The assertion leaves the whole test, so later patches are not rendered.
        ASSERT_TRUE (test::allFinite (out));
        const auto loudest = std::max (test::peak (out, 0), test::peak (out, 1));
        // The louder channel decides: one audible channel is enough for the lower bound, but both
        // must keep the upper one. 0.01 is -40 dBFS and 1.25 about +1.9 dBFS, a little above the
        // +1.6 dBFS onset.
        EXPECT_GT (loudest, 0.01f);
        EXPECT_LT (loudest, 1.25f);

        // Once the compressor has caught the onset, the held chord stays below full scale.
        const auto held = std::max (test::peak (out, 0, test::samples (0.1, rate), test::samples (2.5, rate)),
                                    test::peak (out, 1, test::samples (0.1, rate), test::samples (2.5, rate)));
        // Tighter than 1.25 because the first 0.1 s is left out, 4800 samples at 48 kHz against
        // the 144 of a 3 ms attack.
        EXPECT_LT (held, 1.0f);
    }
}
