// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/voice/VoiceEnvelope.h"

#include <algorithm>
#include <cmath>

#include "maths/ExactMath.h"

namespace
{
// Turns a note's settings into per-sample recurrences for one lane. start fills in the attack,
// decay and bloom together; startRelease later overwrites the shared decay curve with one falling
// from the lane's present level. Each exponential's step is exp(-1 / (rate x tau)), so both calls
// need a sample rate above zero.
constexpr double shortestAttack = 1.0e-6; // seconds; guards the attack's division
constexpr float shortestDecayTau = 0.01f; // seconds
constexpr float shortestReleaseTau = 0.001f;
constexpr float shortestReleaseSeconds = 0.05f;
constexpr float timeConstantsPerDecay = 3.0f, timeConstantsPerRelease = 3.5f;
constexpr float bloomThreshold = 0.01f; // below this amount there is no swell
} // namespace

void VoiceEnvelope::start (int lane, float attackTime, float peak, float sustain, float decaySeconds,
                           float bloom, double sampleRate) noexcept
{
    stage[lane] = Stage::attack;
    level[lane] = 0.0;
    attackSeconds[lane] = attackTime;
    attackDivisor[lane] = std::max ((double) attackTime, shortestAttack);
    peakLevel[lane] = peak;

    // A decay of 0.3 s gives a tau of 0.1 s; times under 0.03 s are held at 0.01 s.
    const auto tau = (double) std::max (decaySeconds / timeConstantsPerDecay, shortestDecayTau);
    const auto sustainLevel = (double) (peak * sustain);
    decayTau[lane] = tau;
    decayStarted[lane] = 0.0;
    curveOffset[lane] = sustainLevel;
    // With the factor at 1 the curve opens on the peak: peak 0.8 and sustain 0.5 give 0.4 + 0.4 x
    // 1.
    curveScale[lane] = peakLevel[lane] - sustainLevel;
    curveFactor[lane] = 1.0;
    curveStep[lane] = ExactMath::exp (-1.0 / (sampleRate * tau));

    bloomOn[lane] = bloom > bloomThreshold ? 1.0 : 0.0;
    bloomFactor[lane] = 1.0;
    bloomStep[lane] = ExactMath::exp (-1.0 / (sampleRate * bloomSeconds));
    bloomStarted[lane] = 0.0;
    // At bloom 0.5 the gain climbs from 1.225 - 0.225 = 1 towards 1.225.
    bloomTop[lane] = 1.0f + bloomRise * bloom;
    bloomDepth[lane] = bloomRise * bloom;
}

void VoiceEnvelope::startRelease (int lane, float releaseSeconds, double sampleRate) noexcept
{
    const auto current = getStage (lane);
    // A second release, or one on an idle lane, must not restart the curve.
    if (current != Stage::attack && current != Stage::decay)
        return;

    const auto tau = std::max (releaseSeconds, shortestReleaseSeconds) / timeConstantsPerRelease;
    curveOffset[lane] = 0.0;
    curveScale[lane] = level[lane];
    curveFactor[lane] = 1.0;
    curveStep[lane] = ExactMath::exp (-1.0 / (sampleRate * std::max (tau, shortestReleaseTau)));
    stage[lane] = Stage::release;
}

void VoiceEnvelope::stop (int lane) noexcept
{
    stage[lane] = Stage::idle;
}
