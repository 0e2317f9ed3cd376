// SPDX-License-Identifier: AGPL-3.0-or-later
// The bus compressor. Its gains are computed a vector of samples at a time, compiled once for each
// instruction set the vector library supports (this file is included again for each of them); the
// detector and the settings are plain code below.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/effects/BusCompressor.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/effects/BusCompressor.h"
#include "engine/simd/ExactMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** gain[j] = 1 where level[j] < threshold, else (level[j] x thresholdInverse)^exponent, for j <
    numSamples (the arrays hold whole vectors past it). */
static void CompressorGains (const float* level, float* gain, int numSamples, float threshold,
                             float thresholdInverse, float exponent)
{
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype (d)> df;
    using Maths = ExactMath::Lanes<decltype (d)>;
    const auto step = (int) hn::Lanes (d);
    for (int j = 0; j < numSamples; j += step)
    {
        const auto x = hn::Load (df, level + j);
        const auto above = hn::Ge (x, hn::Set (df, threshold));
        auto g = hn::Set (df, 1.0f);
        if (! hn::AllFalse (df, above))
        {
            // Below the threshold the ratio is under 1 and its power unused: taken as 1 there. The
            // ratio of a bus level to the threshold stays far below 2^20.
            const auto ratio = hn::PromoteTo (d, hn::IfThenElse (above, hn::Mul (x, hn::Set (df, thresholdInverse)),
                                                                 hn::Set (df, 1.0f)));
            const auto power = hn::DemoteTo (df, ExactMath::powForFloat<Maths> (ratio, hn::Set (d, (double) exponent)));
            g = hn::IfThenElse (above, power, g);
        }
        hn::Store (g, df, gain + j);
    }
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
HWY_EXPORT (CompressorGains);
} // namespace SurlaSimd

namespace
{
/** The detector's level is flushed below this at the end of each run, so that its decay in
    silence never lingers among the subnormal numbers (about -600 dB). */
constexpr float flushBelow = 1.0e-30f;
} // namespace

void BusCompressor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setAttack (attackMs);
    setRelease (releaseMs);
    reset();
}

void BusCompressor::setThreshold (float decibels) noexcept
{
    thresholdDb = decibels;
    threshold = ExactMath::powf (10.0f, decibels * 0.05f);
    thresholdInverse = 1.0f / threshold;
}

void BusCompressor::setRatio (float newRatio) noexcept
{
    ratio = newRatio;
    exponent = 1.0f / ratio - 1.0f;
}

void BusCompressor::setAttack (float milliseconds) noexcept
{
    attackMs = milliseconds;
    attackCoefficient = coefficientFor (milliseconds);
}

void BusCompressor::setRelease (float milliseconds) noexcept
{
    releaseMs = milliseconds;
    releaseCoefficient = coefficientFor (milliseconds);
}

float BusCompressor::coefficientFor (float milliseconds) const noexcept
{
    // A one-pole whose step response reaches 1 - 1/e after 1/2pi of the time, as the framework's
    // detector has it; a time under a microsecond follows the input at once.
    const auto expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
    return milliseconds < 1.0e-3f ? 0.0f : (float) ExactMath::exp (expFactor / milliseconds);
}

void BusCompressor::reset() noexcept
{
    for (auto& l : level)
        l = 0.0f;
}

void BusCompressor::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = juce::jmin (numChannels, maxChannels);
    constexpr int padded = runLength + 16; // whole vectors past the run's end
    alignas (64) float levels[padded] {};
    alignas (64) float gains[padded];

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = channels[ch];
        auto l = level[ch];
        for (int start = 0; start < numSamples; start += runLength)
        {
            const auto n = juce::jmin (runLength, numSamples - start);
            for (int j = 0; j < n; ++j)
            {
                const auto x = std::abs (samples[start + j]);
                const auto coefficient = x > l ? attackCoefficient : releaseCoefficient;
                l = x + coefficient * (l - x);
                levels[j] = l;
            }
            if (l < flushBelow)
                l = 0.0f;

            HWY_DYNAMIC_DISPATCH (SurlaSimd::CompressorGains) (levels, gains, n, threshold, thresholdInverse,
                                                                exponent);
            for (int j = 0; j < n; ++j)
                samples[start + j] *= gains[j];
        }
        level[ch] = l;
    }
}

#endif // HWY_ONCE
