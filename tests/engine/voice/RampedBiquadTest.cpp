// SPDX-License-Identifier: AGPL-3.0-or-later
// The voices' ramped biquad on its own, on every instruction set its vector code is built for.
// This file is compiled once per instruction set (the per-target part) and once plainly (the tests).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/engine/voice/RampedBiquadTest.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <array>
#include <vector>

#include "engine/voice/FilterDesign.h"
#include "engine/voice/RampedBiquad-inl.h"

#ifndef SURLA_TESTS_RAMPED_BIQUAD_TEST_TYPES
#define SURLA_TESTS_RAMPED_BIQUAD_TEST_TYPES
namespace test
{
using LaneValues = std::array<double, numVoices>;

/** A run of samples through all lanes of a RampedBiquad: the lanes' inputs, new coefficients for
    some lanes before some samples, and what comes out. */
struct BiquadRun
{
    struct Retarget
    {
        int beforeSample;
        unsigned lanes; // bit k for lane k
        bool glide;
        std::array<double, 5> coefficients;
    };

    RampedBiquad filter;
    std::vector<LaneValues> input;
    std::vector<Retarget> retargets; // in order of beforeSample
    bool keepStates = false;
    std::vector<LaneValues> output;
    std::vector<RampedBiquad> after; // with keepStates: the filter after each sample
};

/** Designs in every lane at once, for comparison with the plain designs: each lane its own
    cut-off, resonance and rate's share. */
struct DesignTable
{
    LaneValues hz, q;
    double sampleRate;
    std::array<LaneValues, 5> lowPass, highPass; // b0, b1, b2, a1, a2 of each lane
};
} // namespace test
#endif

HWY_BEFORE_NAMESPACE();
namespace test
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

static void RunBiquad (BiquadRun& run)
{
    const hn::CappedTag<double, numVoices> d;
    const auto numLanes = hn::Lanes (d);
    run.output.assign (run.input.size(), {});
    run.after.assign (run.keepStates ? run.input.size() : 0, run.filter);

    for (size_t lane0 = 0; lane0 < (size_t) numVoices; lane0 += numLanes)
    {
        using SurlaSimd::HWY_NAMESPACE::LaneChunk;
        const LaneChunk<decltype (d)> chunk (d, lane0, hn::Eq (hn::Zero (d), hn::Zero (d)));
        SurlaSimd::HWY_NAMESPACE::Held<SurlaSimd::HWY_NAMESPACE::RampedBiquadLanes<decltype (d)>> lanes (
            chunk, run.filter);
        size_t next = 0;
        for (size_t i = 0; i < run.input.size(); ++i)
        {
            for (; next < run.retargets.size() && run.retargets[next].beforeSample == (int) i; ++next)
            {
                const auto& r = run.retargets[next];
                alignas (64) double chosen[numVoices] {};
                for (size_t k = 0; k < numLanes; ++k)
                    chosen[k] = ((r.lanes >> (lane0 + k)) & 1u) != 0 ? 1.0 : 0.0;
                const auto update = hn::Ne (hn::Load (d, chosen), hn::Zero (d));
                const auto glide =
                    r.glide ? hn::Eq (hn::Zero (d), hn::Zero (d)) : hn::Ne (hn::Zero (d), hn::Zero (d));
                const auto& c = r.coefficients;
                lanes.retarget (d, update, glide,
                                { hn::Set (d, c[0]), hn::Set (d, c[1]), hn::Set (d, c[2]), hn::Set (d, c[3]),
                                  hn::Set (d, c[4]) });
            }

            const auto y = lanes.process (hn::LoadU (d, run.input[i].data() + lane0));
            hn::StoreU (y, d, run.output[i].data() + lane0);
            if (run.keepStates)
                lanes.fields (SurlaSimd::HWY_NAMESPACE::StoreFields<decltype (d)> { chunk }, run.after[i]);
        }
    }
}

static void DesignLanes (DesignTable& table)
{
    const hn::CappedTag<double, numVoices> d;
    using Maths = SurlaSimd::HWY_NAMESPACE::ExactMath::Lanes<decltype (d)>;
    namespace Design = SurlaSimd::HWY_NAMESPACE::FilterDesign;
    for (size_t lane0 = 0; lane0 < (size_t) numVoices; lane0 += hn::Lanes (d))
    {
        const auto hz = hn::LoadU (d, table.hz.data() + lane0), q = hn::LoadU (d, table.q.data() + lane0);
        const auto store = [&] (const Design::BiquadCoefficients<hn::Vec<decltype (d)>>& c,
                                std::array<LaneValues, 5>& out)
        {
            hn::StoreU (c.b0, d, out[0].data() + lane0);
            hn::StoreU (c.b1, d, out[1].data() + lane0);
            hn::StoreU (c.b2, d, out[2].data() + lane0);
            hn::StoreU (c.a1, d, out[3].data() + lane0);
            hn::StoreU (c.a2, d, out[4].data() + lane0);
        };
        store (Design::lowPass<Maths> (hz, q, table.sampleRate), table.lowPass);
        store (Design::highPass<Maths> (hz, q, table.sampleRate), table.highPass);
    }
}

} // namespace HWY_NAMESPACE
} // namespace test
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cmath>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "tests/support/Targets.h"

namespace test
{
HWY_EXPORT (RunBiquad);
HWY_EXPORT (DesignLanes);

namespace
{
using Coefficients = std::array<double, 5>;

/** Cookbook low- or high-pass, normalised so that a0 = 1: { b0, b1, b2, a1, a2 }. */
Coefficients design (bool highPass, double hz, double q, double rate)
{
    const auto w = juce::MathConstants<double>::twoPi * hz / rate;
    const auto alpha = std::sin (w) / (2.0 * q);
    const auto a0 = 1.0 + alpha;
    const auto edge = highPass ? 1.0 + std::cos (w) : 1.0 - std::cos (w);
    return { edge / 2.0 / a0, (highPass ? -edge : edge) / a0, edge / 2.0 / a0, -2.0 * std::cos (w) / a0,
             (1.0 - alpha) / a0 };
}

/** The filter one lane and one sample at a time, as a plain loop: the reference. A glide steps
    towards its target every sample until the next retarget, which in the voice comes exactly when
    the glide arrives. */
struct PlainBiquad
{
    Coefficients c { 1.0, 0.0, 0.0, 0.0, 0.0 }, step {};
    double z1 = 0.0, z2 = 0.0;

    void retarget (const Coefficients& target, bool glide)
    {
        if (! glide)
        {
            c = target;
            step = {};
            z1 = z2 = 0.0;
            return;
        }
        for (size_t k = 0; k < 5; ++k)
            step[k] = (target[k] - c[k]) / RampedBiquad::rampLength;
    }

    double process (double x)
    {
        for (size_t k = 0; k < 5; ++k)
            c[k] += step[k];
        const auto y = c[0] * x + z1;
        z1 = (c[1] * x + z2) - c[3] * y;
        z2 = c[2] * x - c[4] * y;
        return y;
    }
};

void run (BiquadRun& r)
{
    HWY_DYNAMIC_DISPATCH (RunBiquad) (r);
}
} // namespace

TEST (RampedBiquad, EveryLaneFiltersLikeThePlainLoopThroughJumpsAndGlides)
{
    constexpr double rate = 48000.0;
    forEachTarget (
        [&]
        {
            BiquadRun r;
            juce::Random random (5);
            r.input.resize (600);
            for (auto& sample : r.input)
                for (auto& x : sample)
                    x = 2.0 * random.nextDouble() - 1.0;

            // Odd lanes start as low-passes, even lanes as high-passes; then everyone glides, twice, and
            // the lower half jumps in the middle of the second glide.
            r.retargets = { { 0, 0xaau, false, design (false, 800.0, 0.7, rate) },
                            { 0, 0x55u, false, design (true, 120.0, 2.0, rate) },
                            { 100, 0xffu, true, design (false, 3000.0, 4.0, rate) },
                            { 132, 0xffu, true, design (false, 3000.0, 4.0, rate) },
                            { 300, 0xffu, true, design (false, 200.0, 0.6, rate) },
                            { 310, 0x0fu, false, design (true, 50.0, 1.0, rate) },
                            { 332, 0xf0u, true, design (false, 200.0, 0.6, rate) },
                            { 342, 0x0fu, true, design (true, 50.0, 1.0, rate) } };
            run (r);

            for (int lane = 0; lane < numVoices; ++lane)
            {
                SCOPED_TRACE ("lane " + std::to_string (lane));
                PlainBiquad plain;
                double worst = 0.0;
                for (size_t i = 0; i < r.input.size(); ++i)
                {
                    for (const auto& t : r.retargets)
                        if (t.beforeSample == (int) i && ((t.lanes >> lane) & 1u) != 0)
                            plain.retarget (t.coefficients, t.glide);
                    worst = std::max (worst, std::abs (plain.process (r.input[i][(size_t) lane]) -
                                                       r.output[i][(size_t) lane]));
                }
                // The same operations in the same order: the same bits.
                EXPECT_EQ (worst, 0.0);
            }
        });
}

TEST (RampedBiquad, AGlideArrivesAfter32SamplesAndTheNextDesignOfTheSameCutoffKeepsItThere)
{
    constexpr double rate = 96000.0;
    const auto from = design (false, 500.0, 0.8, rate), to = design (false, 9000.0, 6.0, rate);

    forEachTarget (
        [&]
        {
            BiquadRun r;
            r.input.assign (100, LaneValues {});
            r.retargets = { { 0, 0xffu, false, from }, { 10, 0x0fu, true, to }, { 42, 0x0fu, true, to } };
            r.keepStates = true;
            run (r);

            const auto coefficients = [&] (int sample, int lane)
            {
                const auto& f = r.after[(size_t) sample];
                return Coefficients { f.b0[lane], f.b1[lane], f.b2[lane], f.a1[lane], f.a2[lane] };
            };
            for (int lane = 0; lane < numVoices; ++lane)
            {
                SCOPED_TRACE ("lane " + std::to_string (lane));
                const auto& target = lane < 4 ? to : from;
                for (size_t k = 0; k < 5; ++k)
                {
                    // Mid-glide the coefficients are between; 32 steps land on the target and stay.
                    if (lane < 4 && std::abs (to[k] - from[k]) > 1.0e-6)
                    {
                        EXPECT_GT (std::abs (coefficients (10 + 15, lane)[k] - to[k]), 1.0e-7);
                    }
                    EXPECT_NEAR (coefficients (10 + 31, lane)[k], target[k], 1.0e-12);
                    EXPECT_NEAR (coefficients (99, lane)[k], target[k], 1.0e-12);
                }
            }
        });
}

TEST (FilterDesign, PlainDesignsAreTheCookbookFormulas)
{
    struct Case
    {
        double hz, q, rate;
    };
    for (const auto c : { Case { 10.0, 0.05, 44100.0 }, Case { 220.0, 0.4, 48000.0 }, Case { 3800.0, 3.9, 48000.0 },
                          Case { 14000.0, 9.5, 96000.0 }, Case { 0.49 * 192000.0, 0.5, 192000.0 } })
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz, q " + juce::String (c.q) + " at " + juce::String (c.rate));
        for (const auto highPass : { false, true })
        {
            const auto want = design (highPass, c.hz, c.q, c.rate);
            const auto got = highPass ? FilterDesign::highPass (c.hz, c.q, c.rate)
                                      : FilterDesign::lowPass (c.hz, c.q, c.rate);
            const Coefficients gotArray { got.b0, got.b1, got.b2, got.a1, got.a2 };
            for (size_t k = 0; k < 5; ++k)
                EXPECT_NEAR (gotArray[k], want[k], 1.0e-12 * (1.0 + std::abs (want[k]))) << k;
        }
    }
}

TEST (FilterDesign, EveryLaneDesignsTheSameBitsAsThePlainDesign)
{
    juce::Random random (11);
    forEachTarget (
        [&]
        {
            for (const auto rate : { 22050.0, 48000.0, 192000.0 })
            {
                DesignTable table {};
                table.sampleRate = rate;
                for (size_t lane = 0; lane < (size_t) numVoices; ++lane)
                {
                    table.hz[lane] = 10.0 + (0.49 * rate - 10.0) * random.nextDouble();
                    table.q[lane] = 0.05 + 9.5 * random.nextDouble();
                }
                HWY_DYNAMIC_DISPATCH (DesignLanes) (table);

                for (size_t lane = 0; lane < (size_t) numVoices; ++lane)
                {
                    const auto low = FilterDesign::lowPass (table.hz[lane], table.q[lane], rate);
                    const auto high = FilterDesign::highPass (table.hz[lane], table.q[lane], rate);
                    const Coefficients lowArray { low.b0, low.b1, low.b2, low.a1, low.a2 };
                    const Coefficients highArray { high.b0, high.b1, high.b2, high.a1, high.a2 };
                    for (size_t k = 0; k < 5; ++k)
                    {
                        EXPECT_EQ (table.lowPass[k][lane], lowArray[k]) << "lane " << lane << ", coefficient " << k;
                        EXPECT_EQ (table.highPass[k][lane], highArray[k]) << "lane " << lane << ", coefficient " << k;
                    }
                }
            }
        });
}

// The high-pass near its lowest cutoff sits a hair above 0 Hz at high rates: at 192 kHz and 25 Hz
// its stable region is a few single-precision steps wide, so coefficients that glide from one
// design to the next in floats can step outside it and the filter runs off to infinity. The voice
// glides its cutoff exactly like this: a smoothed value, a new design every 32 samples.
TEST (RampedBiquad, AHighPassGlidingJustAboveZeroHertzStaysBounded)
{
    constexpr double rate = 192000.0, q = 3.4; // the high-pass's resonance at full glint

    forEachTarget (
        [&]
        {
            for (const auto& [from, to] :
                 { std::pair { 30.0, 20.0 }, std::pair { 20.0, 40.0 }, std::pair { 25.0, 26.0 } })
            {
                SCOPED_TRACE (juce::String (from) + " Hz to " + juce::String (to) + " Hz");
                BiquadRun r;
                const auto blocks = (int) (3.0 * rate / 32.0);
                juce::Random random (3);
                r.input.resize ((size_t) blocks * 32);
                for (auto& sample : r.input)
                    sample.fill (0.1 + 0.2 * (random.nextDouble() - 0.5)); // a DC offset with noise on top

                r.retargets.push_back ({ 0, 0xffu, false, design (true, from, q, rate) });
                const auto k = 1.0 - std::exp (-32.0 / (rate * 0.015));
                auto hz = from;
                for (int block = 1; block < blocks; ++block)
                {
                    // Back and forth every half second, smoothed.
                    hz += k * ((block / 3000) % 2 == 0 ? to - hz : from - hz);
                    r.retargets.push_back ({ block * 32, 0xffu, true, design (true, hz, q, rate) });
                }
                run (r);

                double largest = 0.0;
                for (const auto& sample : r.output)
                    largest = std::max (largest, std::abs (sample[0]));
                EXPECT_TRUE (std::isfinite (largest));
                EXPECT_LT (largest, 10.0);
            }
        });
}
} // namespace test

#endif // HWY_ONCE
