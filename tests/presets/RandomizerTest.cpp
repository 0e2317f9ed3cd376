// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "maths/ExactMath.h"
#include "presets/Randomizer.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"

namespace
{
// The generator written out from its definition: a 48-bit linear congruential recurrence whose
// upper 32 bits, as an unsigned fraction of 2^32, give the float draw (held below 1).
struct Draws
{
    explicit Draws (std::int64_t s) : seed ((std::uint64_t) s) {}

    float next()
    {
        // The product can overflow 64 bits without loss: unsigned arithmetic wraps modulo 2^64,
        // which leaves the low 48 bits exact. A seed of 0 steps to 11, whose upper 32 bits are 0,
        // so its first draw is 0.
        seed = (seed * 0x5deece66dULL + 11) & 0xffffffffffffULL;
        const auto bits = (std::uint32_t) (std::int32_t) (std::int64_t) (seed >> 16);
        // The largest 32-bit value rounds to 2^32 as a float and adding 1 leaves it there, so this
        // divides by an exact power of two and adds no rounding of its own.
        const auto f = (float) bits / ((float) std::numeric_limits<std::uint32_t>::max() + 1.0f);
        // Bits from 2^32 - 128 upwards round to 2^32 in the conversion and would give exactly 1;
        // the limit holds them at 1 - 2^-23.
        return std::min (f, 1.0f - std::numeric_limits<float>::epsilon());
    }

    std::uint64_t seed;
    int count = 0;
};

struct Rule
{
    // Uniform and logarithmic rules take one draw. A switched rule takes one when it is off and
    // two when it is on, so with four switched rules among the 29 a patch uses 29 to 33 draws.
    enum Kind { uniform, logarithmic, switched };
    const char* id;
    Kind kind;
    float lo, span;        // uniform: lo + span u; logarithmic: lo * span^u; switched: lo + span u2
    float offBelow = 0.0f; // switched: off when the first draw is below this
};

// The draw table, in draw order.
const Rule drawTable[] {
    { "waveA", Rule::uniform, 0.0f, 1.0f },          { "widthA", Rule::uniform, 0.15f, 0.7f },
    { "levA", Rule::uniform, 0.55f, 0.4f },          { "waveB", Rule::uniform, 0.0f, 1.0f },
    { "widthB", Rule::uniform, 0.15f, 0.7f },        { "levB", Rule::uniform, 0.2f, 0.7f },
    { "detB", Rule::uniform, 0.0f, 18.0f },          { "ring", Rule::switched, 0.2f, 0.8f, 0.6f },
    { "song", Rule::uniform, 0.0f, 0.7f },           { "pwm", Rule::uniform, 0.0f, 0.7f },
    { "noise", Rule::switched, 0.05f, 0.25f, 0.7f }, { "surface", Rule::uniform, 20.0f, 880.0f },
    { "depth", Rule::logarithmic, 200.0f, 40.0f },   { "glint", Rule::uniform, 0.0f, 0.8f },
    { "hull", Rule::uniform, 0.0f, 0.9f },           { "fA", Rule::logarithmic, 0.004f, 250.0f },
    { "fD", Rule::logarithmic, 0.05f, 40.0f },       { "track", Rule::uniform, 0.2f, 0.6f },
    { "touch", Rule::uniform, 0.2f, 0.6f },          { "a", Rule::logarithmic, 0.004f, 300.0f },
    { "d", Rule::uniform, 0.1f, 1.4f },              { "s", Rule::uniform, 0.3f, 0.6f },
    { "r", Rule::logarithmic, 0.1f, 40.0f },         { "bloom", Rule::uniform, 0.0f, 1.0f },
    { "ensemble", Rule::uniform, 0.2f, 0.8f },       { "wide", Rule::uniform, 0.3f, 0.7f },
    { "reverb", Rule::uniform, 0.1f, 0.6f },         { "bit", Rule::switched, 0.1f, 0.4f, 0.5f },
    { "flutter", Rule::switched, 0.1f, 0.4f, 0.4f },
};

// Walks the table with one generator, so each value depends on how many draws the rows before it
// took; reordering rows or taking a draw too many shifts what follows. The count goes back through
// drawsUsed for the caller to replay.
SurlaPresets::Preset expectedPatch (std::int64_t seed, int& drawsUsed)
{
    Draws draws (seed);
    SurlaPresets::Preset patch;
    drawsUsed = 0;
    const auto u = [&] { ++drawsUsed; return draws.next(); };

    for (const auto& rule : drawTable)
    {
        switch (rule.kind)
        {
            case Rule::uniform:
                patch[rule.id] = rule.lo == 0.0f ? rule.span * u() : rule.lo + rule.span * u();
                break;
            case Rule::logarithmic:
                patch[rule.id] = rule.lo * ExactMath::powf (rule.span, u());
                break;
            case Rule::switched:
            {
                // The first draw is taken before the choice, and the second only when the switch
                // is on. For ring, 0.3 gives 0 after one draw; 0.7 followed by 0.5 gives 0.2 + 0.8
                // * 0.5 = 0.6 after two.
                const auto first = u();
                patch[rule.id] = first < rule.offBelow ? 0.0f : rule.lo + rule.span * u();
                break;
            }
        }
    }
    return patch;
}
} // namespace

TEST (Randomizer, FollowsTheDrawTableExactlyIncludingSkippedSecondDraws)
{
    int ringOff = 0, ringOn = 0, flutterOff = 0, flutterOn = 0, bitOff = 0, noiseOn = 0;
    for (std::int64_t seed = 1; seed <= 300; ++seed)
    {
        SCOPED_TRACE (seed);
        int drawsUsed = 0;
        const auto expected = expectedPatch (seed, drawsUsed);

        juce::Random random (seed);
        const auto drawn = SurlaPresets::drawRandom (random);
        // With 29 distinct identifiers in the table, this size check and the lookup of each one
        // below show that both patches hold the same set.
        ASSERT_EQ (drawn.size(), 29u);
        for (const auto& [id, value] : expected)
            EXPECT_EQ (drawn.at (id), value) << id; // the same single-precision operations

        // The generator has moved on by exactly the draws the table used.
        Draws after (seed);
        // Replaying the same number of draws from the same seed brings this generator to where the
        // tested one should stand, so a draw too many or too few shows in the next value.
        for (int i = 0; i < drawsUsed; ++i)
            after.next();
        EXPECT_EQ (random.nextFloat(), after.next());

        (expected.at ("ring") == 0.0f ? ringOff : ringOn)++;
        (expected.at ("flutter") == 0.0f ? flutterOff : flutterOn)++;
        bitOff += expected.at ("bit") == 0.0f;
        noiseOn += expected.at ("noise") != 0.0f;
    }

    // Both branches of the switches were exercised above.
    EXPECT_GT (ringOff, 0);
    EXPECT_GT (ringOn, 0);
    EXPECT_GT (flutterOff, 0);
    EXPECT_GT (flutterOn, 0);
    EXPECT_GT (bitOff, 0);
    EXPECT_GT (noiseOn, 0);
}

TEST (Randomizer, SameSeedSamePatchAndSuccessiveDrawsDiffer)
{
    juce::Random a (42), b (42);
    const auto first = SurlaPresets::drawRandom (a);
    EXPECT_EQ (first, SurlaPresets::drawRandom (b));
    EXPECT_NE (first, SurlaPresets::drawRandom (a));
}

TEST (Randomizer, ValuesStayInTheirRangesAndTheSwitchesComeOnAtTheirRates)
{
    // At a share of 0.5 the standard deviation over 20000 patches is about 0.0035, so the
    // tolerance of 0.015 is some four of them. The fixed seed makes the result repeatable.
    constexpr int patches = 20000;
    juce::Random random (7);
    std::map<juce::String, int> zeros;
    int depthBelowMiddle = 0;
    const auto logMiddle = std::sqrt (200.0f * 8000.0f);

    for (int n = 0; n < patches; ++n)
    {
        const auto patch = SurlaPresets::drawRandom (random);
        for (const auto& rule : drawTable)
        {
            const auto v = patch.at (rule.id);
            const auto hi = rule.kind == Rule::logarithmic ? rule.lo * rule.span : rule.lo + rule.span;
            // Zero can only mean off here: the switched rules start at 0.05 or higher when on, so
            // an off value is counted and kept out of the range check.
            if (rule.kind == Rule::switched && v == 0.0f)
            {
                ++zeros[rule.id];
                continue;
            }
            ASSERT_GE (v, rule.lo) << rule.id;
            ASSERT_LT (v, hi) << rule.id;
        }
        depthBelowMiddle += patch.at ("depth") < logMiddle;
        ASSERT_LE (patch.at ("detB"), 18.0f);
    }

    const auto share = [&] (const char* id) { return zeros[id] / (double) patches; };
    EXPECT_NEAR (share ("ring"), 0.6, 0.015);
    EXPECT_NEAR (share ("noise"), 0.7, 0.015);
    EXPECT_NEAR (share ("bit"), 0.5, 0.015);
    EXPECT_NEAR (share ("flutter"), 0.4, 0.015);
    // Uniform on a log scale: half the cutoffs fall below the geometric middle of 200 and 8000 Hz.
    EXPECT_NEAR (depthBelowMiddle / (double) patches, 0.5, 0.015);
}

TEST (Randomizer, RewritesEveryParameterButOutAndSub)
{
    auto processor = test::makeProcessor (48000.0, 512);
    auto& state = processor->apvts;
    test::set (state, "out", 0.31f);
    test::set (state, "sub", 0.8f);

    // Two generators with the same seed: one drives the parameters, the other redraws the patch
    // they should now hold.
    juce::Random random (99), replay (99);
    SurlaPresets::randomize (state, random);
    const auto patch = SurlaPresets::drawRandom (replay);

    EXPECT_FLOAT_EQ (test::get (state, "out"), 0.31f);
    EXPECT_FLOAT_EQ (test::get (state, "sub"), 0.8f);
    for (const auto& [id, value] : patch)
        EXPECT_NEAR (test::get (state, id.toRawUTF8()), value, std::abs (value) * 2.0e-6f + 1.0e-7f) << id;
}
