// SPDX-License-Identifier: AGPL-3.0-or-later
// The shared modulators. Their runs are computed a vector of samples at a time, compiled once for
// each instruction set the vector library supports (this file is included again for each of them);
// the phases and tables are plain code below.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/modulation/SharedLFOs.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/modulation/SharedLFOs.h"
#include "engine/simd/ExactMath-inl.h"

// Plain definitions, once: this file is included again for each target.
#ifndef SURLA_SHARED_LFOS_DEFINITIONS
#define SURLA_SHARED_LFOS_DEFINITIONS
namespace LfoConstants
{
constexpr double vibratoHz = 5.4;
constexpr double wowCentreHz = 0.75, wowSwingHz = 0.22, wowDriftHz = 0.11;
constexpr double flutterCentreHz = 7.3, flutterSwingHz = 1.4, flutterDriftHz = 0.29;
constexpr double pwmHz = 0.6;
constexpr float pwmSwing = 0.22f;  // pulse-width offset of A at pwm = 1
constexpr float pwmBRatio = -0.8f; // B moves against A, a little less
} // namespace LfoConstants

/** Where a run starts: the fixed-rate sines' sines and cosines, and the wow's and the flutter's
    phases. */
struct LfoRunStart
{
    double sin[SharedLFOs::Tables::numSines], cos[SharedLFOs::Tables::numSines];
    double wowPhase, flutterPhase;
};
#endif

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** One run of every modulator into the outputs, from `start`. */
static void RenderRun (const SharedLFOs::Tables& tables, const LfoRunStart& start, float pwm, int numSamples,
                       float* vib, float* wow, float* flut, float* pwmA, float* pwmB)
{
    using namespace LfoConstants;
    using Tables = SharedLFOs::Tables;
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype (d)> df;
    using Maths = ExactMath::Lanes<decltype (d)>;
    const auto step = (int) hn::Lanes (d);

    // A fixed-rate sine at sample j: the start turned by j steps.
    const auto turned = [&] (int sine, int j)
    {
        return hn::Add (hn::Mul (hn::Set (d, start.sin[sine]), hn::Load (d, tables.cosTurn[sine] + j)),
                        hn::Mul (hn::Set (d, start.cos[sine]), hn::Load (d, tables.sinTurn[sine] + j)));
    };

    // A phase whose rate is centre + swing x its drift sine: its start plus the rates of samples
    // 0 .. j - 1, the drift sines summed by their tables.
    const auto drifted = [&] (double phase, double centreHz, double swingHz, int drift, int sum, int j)
    {
        const auto driftSum = hn::Add (hn::Mul (hn::Set (d, start.sin[drift]), hn::Load (d, tables.cosSum[sum] + j)),
                                       hn::Mul (hn::Set (d, start.cos[drift]), hn::Load (d, tables.sinSum[sum] + j)));
        const auto hertzSamples =
            hn::Add (hn::Mul (hn::Set (d, centreHz), hn::Load (d, tables.sampleIndex + j)),
                     hn::Mul (hn::Set (d, swingHz), driftSum));
        return hn::Add (hn::Set (d, phase), hn::Mul (hn::Set (d, tables.radiansPerHz), hertzSamples));
    };

    // The phases stay below 2 pi plus a run's advance.
    const auto sine = [&] (hn::Vec<decltype (d)> phase)
    { return hn::DemoteTo (df, ExactMath::sinOfSmallAngle<Maths> (phase)); };

    // Whole vectors through a padded copy, so the last partial one needs no case of its own.
    alignas (64) float out[5][Tables::size];
    for (int j = 0; j < numSamples; j += step)
    {
        hn::Store (hn::DemoteTo (df, turned (Tables::vibrato, j)), df, out[0] + j);
        hn::Store (sine (drifted (start.wowPhase, wowCentreHz, wowSwingHz, Tables::wowDrift, 0, j)), df, out[1] + j);
        hn::Store (sine (drifted (start.flutterPhase, flutterCentreHz, flutterSwingHz, Tables::flutterDrift, 1, j)),
                   df, out[2] + j);
        const auto a = hn::Mul (hn::Mul (hn::DemoteTo (df, turned (Tables::pulseWidth, j)), hn::Set (df, pwm)),
                                hn::Set (df, pwmSwing));
        hn::Store (a, df, out[3] + j);
        hn::Store (hn::Mul (a, hn::Set (df, pwmBRatio)), df, out[4] + j);
    }

    float* destinations[] { vib, wow, flut, pwmA, pwmB };
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < numSamples; ++j)
            destinations[k][j] = out[k][j];
}

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cmath>

#include <juce_core/juce_core.h>

#include "maths/ExactMath.h"

namespace SurlaSimd
{
HWY_EXPORT (RenderRun);
} // namespace SurlaSimd

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** A phase moved on by less than a cycle, wrapped below 2 pi. */
double wrapped (double phase)
{
    return phase > twoPi ? phase - twoPi : phase;
}
} // namespace

void SharedLFOs::prepare (int maxBlockSize)
{
    resize (maxBlockSize);
}

void SharedLFOs::reset() noexcept
{
    vibPhase = wowPhase = wowDriftPhase = flutterPhase = flutterDriftPhase = pwmPhase = 0.0;
}

void SharedLFOs::resize (int numSamples)
{
    const auto n = (size_t) juce::jmax (0, numSamples);
    for (auto* v : { &vib, &wow, &flut, &pwmA, &pwmB })
        v->resize (n); // no allocation while n stays within the prepared size
}

void SharedLFOs::makeTables (double sampleRate) noexcept
{
    using namespace LfoConstants;
    auto& t = tables;
    t.sampleRate = sampleRate;
    t.radiansPerHz = twoPi / sampleRate;
    const double hertz[] { vibratoHz, wowDriftHz, flutterDriftHz, pwmHz };
    for (int sine = 0; sine < Tables::numSines; ++sine)
    {
        t.step[sine] = hertz[sine] * t.radiansPerHz;
        for (int j = 0; j < Tables::size; ++j)
            ExactMath::sinCos (j * t.step[sine], t.sinTurn[sine][j], t.cosTurn[sine][j]);
    }

    for (int sum = 0; sum < 2; ++sum)
    {
        const auto sine = sum == 0 ? Tables::wowDrift : Tables::flutterDrift;
        double c = 0.0, s = 0.0;
        for (int j = 0; j < Tables::size; ++j)
        {
            t.cosSum[sum][j] = c;
            t.sinSum[sum][j] = s;
            c += t.cosTurn[sine][j];
            s += t.sinTurn[sine][j];
        }
    }

    for (int j = 0; j < Tables::size; ++j)
        t.sampleIndex[j] = j;
}

void SharedLFOs::process (int numSamples, double sampleRate, float pwm)
{
    using namespace LfoConstants;
    resize (numSamples);
    if (! juce::exactlyEqual (sampleRate, tables.sampleRate))
        makeTables (sampleRate);

    const auto& t = tables;
    double* const phases[] { &vibPhase, &wowDriftPhase, &flutterDriftPhase, &pwmPhase };

    for (int done = 0; done < numSamples; done += runLength)
    {
        const auto n = juce::jmin (runLength, numSamples - done);

        LfoRunStart start;
        for (int sine = 0; sine < Tables::numSines; ++sine)
            ExactMath::sinCos (*phases[sine], start.sin[sine], start.cos[sine]);
        start.wowPhase = wowPhase;
        start.flutterPhase = flutterPhase;

        const auto i = (size_t) done;
        HWY_DYNAMIC_DISPATCH (SurlaSimd::RenderRun) (t, start, pwm, n, vib.data() + i, wow.data() + i,
                                                     flut.data() + i, pwmA.data() + i, pwmB.data() + i);

        // The phases after the run, in closed form as the run computed them; the rates of wow and
        // flutter follow the drift sines before each sample's advance.
        const auto driftSum = [&] (int sine, int sum)
        { return start.sin[sine] * t.cosSum[sum][n] + start.cos[sine] * t.sinSum[sum][n]; };
        wowPhase = wrapped (
            wowPhase + t.radiansPerHz * (wowCentreHz * n + wowSwingHz * driftSum (Tables::wowDrift, 0)));
        flutterPhase = wrapped (flutterPhase + t.radiansPerHz * (flutterCentreHz * n +
                                                                 flutterSwingHz * driftSum (Tables::flutterDrift, 1)));
        for (int sine = 0; sine < Tables::numSines; ++sine)
            *phases[sine] = wrapped (*phases[sine] + n * t.step[sine]);
    }
}

#endif // HWY_ONCE
