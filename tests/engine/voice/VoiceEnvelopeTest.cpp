// SPDX-License-Identifier: AGPL-3.0-or-later
// The voices' envelope on its own, on every instruction set its vector code is built for. This
// file is compiled once per instruction set (the per-target part) and once plainly (the tests).

#undef HWY_TARGET_INCLUDE
// Steps the envelope's vector code through whole notes and compares the recorded level, bloom gain
// and stage with closed-form curves. A test builds an EnvelopeRun with all lanes started at sample
// 0, queues releases if it needs them, and renders it inside forEachTarget, so the same checks
// meet each instruction set's RunEnvelope. The results come back in the run itself, indexed by
// sample and then lane.
#define HWY_TARGET_INCLUDE "tests/engine/voice/VoiceEnvelopeTest.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <array>
#include <vector>

#include "engine/voice/VoiceEnvelope-inl.h"

#ifndef SURLA_TESTS_VOICE_ENVELOPE_TEST_TYPES
#define SURLA_TESTS_VOICE_ENVELOPE_TEST_TYPES
namespace test
{
/** A run of samples through all lanes of a VoiceEnvelope, with releases begun before given
    samples; records each lane's level, bloom gain and stage after every sample. */
struct EnvelopeRun
{
    struct Release
    {
        int beforeSample, lane;
        float seconds;
    };

    double sampleRate = 48000.0;
    VoiceEnvelope envelope;
    int numSamples = 0;
    // RunEnvelope walks this with a single cursor that waits for the entry it points at. With 20
    // listed before 10, the entry for 10 would never be applied, nor would any after it.
    std::vector<Release> releases; // in order of beforeSample

    std::vector<std::array<float, numVoices>> level, gain;
    std::vector<std::array<int, numVoices>> stage;
};
} // namespace test
#endif

HWY_BEFORE_NAMESPACE();
namespace test
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Takes the lanes one vector at a time and replays the whole run for each: with two doubles to a
// vector, lane0 goes 0, 2, 4, 6. The note clock and the release cursor therefore restart for each
// group.
static void RunEnvelope (EnvelopeRun& run)
{
    const hn::CappedTag<double, numVoices> d;
    const hn::Rebind<float, decltype (d)> df;
    const auto numLanes = hn::Lanes (d);
    const auto all = hn::Eq (hn::Zero (d), hn::Zero (d));
    run.level.assign ((size_t) run.numSamples, {});
    run.gain.assign ((size_t) run.numSamples, {});
    run.stage.assign ((size_t) run.numSamples, {});
    // A copy, so that run.envelope keeps its starting state.
    auto envelope = run.envelope;

    for (size_t lane0 = 0; lane0 < (size_t) numVoices; lane0 += numLanes)
    {
        const SurlaSimd::HWY_NAMESPACE::LaneChunk<decltype (d)> chunk (d, lane0, all);
        alignas (64) double noteSamples[numVoices] {};
        size_t next = 0;
        for (int i = 0; i < run.numSamples; ++i)
        {
            for (; next < run.releases.size() && run.releases[next].beforeSample == i; ++next)
            {
                const auto& r = run.releases[next];
                // Each group walks the full list but applies only its own lanes' releases; the
                // cursor moves on either way. This has to come before the lanes are loaded below,
                // or they would hold the state from before the release.
                if ((size_t) r.lane >= lane0 && (size_t) r.lane < lane0 + numLanes)
                    envelope.startRelease (r.lane, r.seconds, run.sampleRate);
            }

            {
                // Loaded for this sample, stored back when it is done.
                SurlaSimd::HWY_NAMESPACE::Held<SurlaSimd::HWY_NAMESPACE::VoiceEnvelopeLanes<decltype (d)>>
                    lanes (chunk, envelope);
                // Taken once, before next, so that the same lanes take part in all three calls
                // even if a stage changes on the way.
                const auto sounding = hn::Ne (lanes.stage, hn::Zero (d));
                const auto t = hn::Div (hn::Load (d, noteSamples), hn::Set (d, run.sampleRate));
                const auto level = lanes.next (d, sounding, t);
                const auto gain = lanes.bloomGain (d, sounding, t);
                lanes.advance (d, sounding);
                hn::StoreU (level, df, run.level[(size_t) i].data() + lane0);
                hn::StoreU (gain, df, run.gain[(size_t) i].data() + lane0);
                // Puts the state back into envelope, where getStage reads it below and
                // startRelease changes it before a later sample.
                lanes.store();
            }
            hn::Store (hn::Add (hn::Load (d, noteSamples), hn::Set (d, 1.0)), d, noteSamples);
            for (size_t k = 0; k < numLanes; ++k)
                run.stage[(size_t) i][lane0 + k] = (int) envelope.getStage ((int) (lane0 + k));
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace test
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/Targets.h"

namespace test
{
HWY_EXPORT (RunEnvelope);

namespace
{
struct Note
{
    // Attack and decay are in seconds, and sustain is a fraction of the peak: lane 3 settles at
    // 0.25 * 0.3 = 0.075.
    float attack, peak, sustain, decay, bloom;
};

// Eight notes with different shapes, one per lane.
constexpr Note notes[numVoices] { { 0.01f, 1.0f, 0.5f, 0.3f, 0.0f },    { 0.0005f, 0.6f, 0.0f, 0.05f, 0.0f },
                                  { 0.2f, 0.8f, 1.0f, 1.0f, 1.0f },     { 0.05f, 0.25f, 0.3f, 2.0f, 0.5f },
                                  { 0.003f, 1.0f, 0.8f, 0.01f, 0.02f }, { 0.1f, 0.4f, 0.2f, 0.6f, 0.009f },
                                  { 0.0123f, 0.9f, 0.7f, 0.4f, 0.75f }, { 0.5f, 1.0f, 0.1f, 3.0f, 0.3f } };

EnvelopeRun started (double rate, int numSamples)
{
    EnvelopeRun run;
    run.sampleRate = rate;
    run.numSamples = numSamples;
    for (int lane = 0; lane < numVoices; ++lane)
    {
        const auto& n = notes[lane];
        run.envelope.start (lane, n.attack, n.peak, n.sustain, n.decay, n.bloom, rate);
    }
    return run;
}

void render (EnvelopeRun& run)
{
    HWY_DYNAMIC_DISPATCH (RunEnvelope) (run);
}

/** The envelope as written in closed form, for note time t in seconds. */
double expectedLevel (const Note& n, double t)
{
    // The two branches meet at the peak: at t = attack the exponential below is 1. A quarter of
    // the way through the attack the level is already half the peak.
    if (t < n.attack)
        return n.peak * std::sqrt (t / n.attack);
    const auto sustain = (double) (n.peak * n.sustain);
    // The time constant is a third of the decay, but at least 10 ms: lane 4's 0.01 s decay would
    // give 3.3 ms and gets 10 ms instead.
    const auto tau = std::max (n.decay / 3.0f, 0.01f);
    return sustain + ((double) n.peak - sustain) * std::exp (-(t - n.attack) / tau);
}
} // namespace

TEST (VoiceEnvelope, AttackDecayAndSustainFollowTheirCurvesWithTheAttackEndingOnTime)
{
    for (const auto rate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        forEachTarget (
            [&]
            {
                auto run = started (rate, (int) (2.0 * rate));
                render (run);

                for (int lane = 0; lane < numVoices; ++lane)
                {
                    SCOPED_TRACE ("lane " + std::to_string (lane));
                    const auto& n = notes[lane];
                    double worst = 0.0;
                    for (int i = 0; i < run.numSamples; ++i)
                        worst = std::max (worst, std::abs (run.level[(size_t) i][(size_t) lane] -
                                                           expectedLevel (n, i / rate)));
                    EXPECT_LT (worst, 2.0e-6 * n.peak);

                    // The attack hands over on the first sample at or after its end.
                    auto lastAttack = (int) std::ceil (n.attack * rate);
                    // Finds the last sample strictly inside the attack, using the same division as
                    // the note clock so that rounding cannot shift it. For lane 1 at 44.1 kHz,
                    // 0.0005 s is 22.05 samples: it starts at 23 and steps back to 22. Stages are
                    // recorded after their sample, so 22 must still show attack and 23 decay.
                    while (lastAttack / rate >= (double) n.attack)
                        --lastAttack;
                    EXPECT_EQ (run.stage[(size_t) lastAttack][(size_t) lane], VoiceEnvelope::attack);
                    EXPECT_EQ (run.stage[(size_t) lastAttack + 1][(size_t) lane], VoiceEnvelope::decay);
                    EXPECT_EQ (run.stage.back()[(size_t) lane], VoiceEnvelope::decay)
                        << "a held note stays in its sustain";
                }
            });
    }
}

TEST (VoiceEnvelope, BloomSwellsAfterTheAttackWithAPointEightSecondTimeConstant)
{
    constexpr double rate = 48000.0;
    forEachTarget (
        [&]
        {
            auto run = started (rate, (int) (3.0 * rate));
            render (run);

            for (int lane = 0; lane < numVoices; ++lane)
            {
                SCOPED_TRACE ("lane " + std::to_string (lane));
                const auto& n = notes[lane];
                double worst = 0.0;
                for (int i = 0; i < run.numSamples; ++i)
                {
                    const auto t = i / rate;
                    // The gain is 1 until the attack ends, then climbs towards 1 + 0.45 * bloom.
                    // Lane 2, with bloom 1, nears 1.45 and is at about 1.28 after 0.8 s of it.
                    // Lane 5's bloom of 0.009 is under the threshold, so its gain must stay at 1.
                    const auto expected =
                        n.bloom > 0.01f && t > n.attack
                            ? 1.0 + 0.45 * n.bloom * (1.0 - std::exp (-(t - n.attack) / 0.8))
                            : 1.0;
                    worst = std::max (worst, std::abs (run.gain[(size_t) i][(size_t) lane] - expected));
                }
                EXPECT_LT (worst, 1.0e-6);
            }
        });
}

TEST (VoiceEnvelope, AReleaseFallsExponentiallyAndEndsTheNoteBelowOneMillionth)
{
    constexpr double rate = 96000.0;
    constexpr float releaseSeconds[numVoices] { 0.01f, 0.05f, 0.3f, 1.0f, 0.2f, 0.5f, 0.08f, 1.5f };
    constexpr int releaseAt = 12000; // 125 ms in: lane 7 is still in its attack

    forEachTarget (
        [&]
        {
            // Long enough for the slowest lane: lane 7 falls from about 0.5 with a time constant
            // of 0.43 s and needs some 5.6 s to get below 1e-6.
            auto run = started (rate, releaseAt + (int) (6.5 * rate));
            for (int lane = 0; lane < numVoices; ++lane)
                run.releases.push_back ({ releaseAt, lane, releaseSeconds[lane] });
            render (run);

            for (int lane = 0; lane < numVoices; ++lane)
            {
                SCOPED_TRACE ("lane " + std::to_string (lane));
                // The release falls from wherever the level stood, not from the peak or the
                // sustain; its first sample repeats this level, as the exponent is still 0.
                const auto start = run.level[releaseAt - 1][(size_t) lane];
                const auto tau = std::max (std::max (releaseSeconds[lane], 0.05f) / 3.5f, 0.001f);

                int end = -1;
                double worst = 0.0;
                for (int i = releaseAt; i < run.numSamples && end < 0; ++i)
                {
                    if (run.stage[(size_t) i][(size_t) lane] == VoiceEnvelope::idle)
                        end = i;
                    const auto expected = start * std::exp (-(i - releaseAt) / (rate * tau));
                    worst = std::max (worst, std::abs (run.level[(size_t) i][(size_t) lane] - expected));
                }
                EXPECT_LT (worst, 1.0e-6 * start);

                // The note ends on the first sample whose level is below 1e-6.
                const auto expectedEnd = releaseAt + (int) std::ceil (std::log (start / 1.0e-6) * rate * tau);
                // Stops here on failure, because end is used as an index below and must not be -1.
                ASSERT_GE (end, 0) << "the release never ended";
                // One sample of slack, since rounding can move the crossing of 1e-6 to a
                // neighbouring sample.
                EXPECT_NEAR (end, expectedEnd, 1);
                EXPECT_LT (run.level[(size_t) end][(size_t) lane], 1.0e-6f);
                EXPECT_EQ (run.stage.back()[(size_t) lane], VoiceEnvelope::idle);
            }
        });
}

TEST (VoiceEnvelope, ANoteReleasedBeforeItsFirstSampleEndsOnThatSampleInSilence)
{
    forEachTarget (
        [&]
        {
            auto run = started (48000.0, 4);
            // Released before sample 0, the lane has not left level 0, so there is nothing to fall
            // from. Lane 2 shares a vector with lane 3 whenever a vector holds two or more lanes,
            // which makes it the neighbour to check.
            run.releases.push_back ({ 0, 3, 1.0f });
            render (run);
            EXPECT_EQ (run.level[0][3], 0.0f);
            EXPECT_EQ (run.stage[0][3], VoiceEnvelope::idle);
            EXPECT_EQ (run.stage[0][2], VoiceEnvelope::attack) << "the other lanes play on";
        });
}
} // namespace test

#endif // HWY_ONCE
