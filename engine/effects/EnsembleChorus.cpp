// SPDX-License-Identifier: AGPL-3.0-or-later
// The ensemble chorus. Its runs are read from the line a vector of samples at a time, compiled once
// for each instruction set the vector library supports (this file is included again for each of
// them); the line and the modulation are plain code below.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/effects/EnsembleChorus.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/effects/EnsembleChorus.h"

// Plain definitions, once: this file is included again for each target.
#ifndef SURLA_ENSEMBLE_CHORUS_DEFINITIONS
#define SURLA_ENSEMBLE_CHORUS_DEFINITIONS
namespace ChorusConstants
{
constexpr double lineSeconds = 0.12;
constexpr int lineGuard = 4;
constexpr double modulationSeconds = 0.0035;

struct ChorusLine
{
    double centreSeconds, rateHz;
};
constexpr ChorusLine lines[] { { 0.022, 0.4 }, { 0.025, 0.5 }, { 0.028, 0.6 } };

// Equal-power pan gains cos and sin of 3pi/80, pi/4 and pi/2 - 3pi/80: left, centre, right.
constexpr float gainL[] { 0.99306846f, 0.70710677f, 0.11753728f };
constexpr float gainR[] { 0.11753738f, 0.70710677f, 0.99306846f };
} // namespace ChorusConstants

/** One run of the chorus: the line already holds the run's input; delays[k][j] is line k's delay
    at sample j in samples; writePos is where sample 0 of the run was written. */
struct ChorusRun
{
    const float* line;
    int lineLength, writePos, numSamples;
    const double (*delays)[EnsembleChorus::runLength + 8];
    float* left;
    float* right; // left again for a mono bus
    float amount;
};
#endif

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** Each line read at its delay, between the two samples around it, the three panned and added to
    the bus: a vector of samples at a time, each sample as the plain loop computes it. */
static void ReadChorus (const ChorusRun& r)
{
    using namespace ChorusConstants;
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype (d)> df;
    const hn::Rebind<std::int32_t, decltype (d)> di;
    const auto step = (int) hn::Lanes (d);
    const auto n = hn::Set (d, (double) r.lineLength);
    const auto last = hn::Set (di, r.lineLength - 1);

    alignas (64) double sampleIndex[HWY_MAX_BYTES / sizeof (double)];
    for (int k = 0; k < step; ++k)
        sampleIndex[k] = k;

    alignas (64) float wet[2][EnsembleChorus::runLength + 16];
    for (int j = 0; j < r.numSamples; j += step)
    {
        // Where sample j was written, wrapped into the line.
        auto writtenAt = hn::Add (hn::Set (d, (double) (r.writePos + j)), hn::Load (d, sampleIndex));
        writtenAt = hn::IfThenElse (hn::Ge (writtenAt, n), hn::Sub (writtenAt, n), writtenAt);

        // Line k's read, interpolated between its two neighbouring samples.
        const auto read = [&] (int k)
        {
            // The delay is shorter than the line, so one wrap brings the position into 0 .. n;
            // there the whole part is the truncation.
            auto pos = hn::Sub (writtenAt, hn::Load (d, r.delays[k] + j));
            pos = hn::IfThenElse (hn::Lt (pos, hn::Zero (d)), hn::Add (pos, n), pos);
            const auto whole = hn::DemoteTo (di, pos);
            const auto i0 = hn::Min (whole, last);
            const auto i1 = hn::IfThenZeroElse (hn::Eq (i0, last), hn::Add (i0, hn::Set (di, 1)));
            const auto frac = hn::DemoteTo (df, hn::Sub (pos, hn::PromoteTo (d, whole)));
            const auto y0 = hn::GatherIndex (df, r.line, i0);
            const auto y1 = hn::GatherIndex (df, r.line, i1);
            return hn::Add (y0, hn::Mul (hn::Sub (y1, y0), frac));
        };
        // Three named vectors rather than an array: SVE's vectors cannot be array elements.
        static_assert (EnsembleChorus::numLines == 3, "the mix below takes three lines");
        const auto y0 = read (0), y1 = read (1), y2 = read (2);

        const auto mix = [&] (const float (&gain)[EnsembleChorus::numLines])
        {
            return hn::Add (hn::Add (hn::Mul (hn::Set (df, gain[0]), y0), hn::Mul (hn::Set (df, gain[1]), y1)),
                            hn::Mul (hn::Set (df, gain[2]), y2));
        };
        hn::Store (hn::Mul (mix (gainL), hn::Set (df, r.amount)), df, wet[0] + j);
        hn::Store (hn::Mul (mix (gainR), hn::Set (df, r.amount)), df, wet[1] + j);
    }

    // Left first, then right, so a mono bus takes both in that order.
    for (int j = 0; j < r.numSamples; ++j)
    {
        r.left[j] += wet[0][j];
        r.right[j] += wet[1][j];
    }
}

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>

#include "maths/ExactMath.h"

namespace SurlaSimd
{
HWY_EXPORT (ReadChorus);
} // namespace SurlaSimd

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
} // namespace

void EnsembleChorus::prepare (double newSampleRate)
{
    using namespace ChorusConstants;
    sampleRate = newSampleRate;
    line.assign ((size_t) ((int) (lineSeconds * sampleRate) + lineGuard), 0.0f);

    for (int k = 0; k < numLines; ++k)
    {
        step[k] = twoPi * lines[k].rateHz / sampleRate;
        for (int j = 0; j < runLength; ++j)
            ExactMath::sinCos (j * step[k], sinTurn[k][j], cosTurn[k][j]);
    }

    reset();
}

void EnsembleChorus::reset() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    writePos = 0;
    for (auto& phase : phases)
        phase = 0.0;
}

void EnsembleChorus::process (juce::AudioBuffer<float>& bus, float amount) noexcept
{
    using namespace ChorusConstants;
    const auto numChannels = bus.getNumChannels();
    if (numChannels == 0 || line.empty())
        return;

    auto* left = bus.getWritePointer (0);
    auto* right = bus.getWritePointer (numChannels > 1 ? 1 : 0);
    const auto n = (int) line.size();

    // A run at a time: each line's delay for every sample of the run from its sine turned sample
    // by sample, the run's input into the line, then the three reads. The shortest delay (18.5 ms,
    // 148 samples at 8 kHz) is longer than a run, so no read meets a sample of its own run.
    alignas (64) double delays[numLines][runLength + 8] {};

    for (int start = 0; start < bus.getNumSamples(); start += runLength)
    {
        const auto count = juce::jmin (runLength, bus.getNumSamples() - start);

        for (int k = 0; k < numLines; ++k)
        {
            double s, c;
            ExactMath::sinCos (phases[k], s, c);
            for (int j = 0; j < count; ++j)
            {
                const auto modulation = s * cosTurn[k][j] + c * sinTurn[k][j]; // sin (phase + j step)
                delays[k][j] = (modulationSeconds * modulation + lines[k].centreSeconds) * sampleRate;
            }

            // The phase after the run: less than a cycle on, wrapped below 2 pi.
            phases[k] += count * step[k];
            if (phases[k] > twoPi)
                phases[k] -= twoPi;
        }

        const auto runStart = writePos;
        for (int j = 0; j < count; ++j)
        {
            const auto i = start + j;
            line[(size_t) writePos] = numChannels > 1 ? (left[i] + right[i]) * 0.5f : left[i];
            if (++writePos >= n)
                writePos = 0;
        }

        HWY_DYNAMIC_DISPATCH (SurlaSimd::ReadChorus) (
            { line.data(), n, runStart, count, delays, left + start, right + start, amount });
    }
}

#endif // HWY_ONCE
