// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/modulation/SharedLFOs.h"

#include <cmath>

#include <juce_core/juce_core.h>

#include "engine/simd/VectorMath.h"

namespace
{
constexpr double vibratoHz = 5.4;
constexpr double wowCentreHz = 0.75, wowSwingHz = 0.22, wowDriftHz = 0.11;
constexpr double flutterCentreHz = 7.3, flutterSwingHz = 1.4, flutterDriftHz = 0.29;
constexpr double pwmHz = 0.6;
constexpr float pwmSwing = 0.22f;  // pulse-width offset of A at pwm = 1
constexpr float pwmBRatio = -0.8f; // B moves against A, a little less

inline void advance (double& phase, double increment)
{
    phase += increment;
    if (phase > juce::MathConstants<double>::twoPi)
        phase -= juce::MathConstants<double>::twoPi;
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

void SharedLFOs::process (int numSamples, double sampleRate, float pwm)
{
    resize (numSamples);

    const auto radiansPerHz = juce::MathConstants<double>::twoPi / sampleRate;

    // A run at a time: the phases are stepped sample by sample (each rate of wow and flutter
    // follows its drift sine), and the sines of each run are evaluated together.
    constexpr int run = 64;
    double vibPhases[run], wowPhases[run], wowDrift[run], flutterPhases[run], flutterDrift[run],
        pwmPhases[run];

    for (int start = 0; start < numSamples; start += run)
    {
        const auto n = juce::jmin (run, numSamples - start);

        for (int j = 0; j < n; ++j)
        {
            vibPhases[j] = vibPhase;
            wowDrift[j] = wowDriftPhase;
            flutterDrift[j] = flutterDriftPhase;
            pwmPhases[j] = pwmPhase;
            advance (vibPhase, vibratoHz * radiansPerHz);
            advance (wowDriftPhase, wowDriftHz * radiansPerHz);
            advance (flutterDriftPhase, flutterDriftHz * radiansPerHz);
            advance (pwmPhase, pwmHz * radiansPerHz);
        }

        // The rates of wow and flutter use the drift sines before each sample's advance.
        VectorMath::sine (wowDrift, wowDrift, n);
        VectorMath::sine (flutterDrift, flutterDrift, n);
        for (int j = 0; j < n; ++j)
        {
            wowPhases[j] = wowPhase;
            flutterPhases[j] = flutterPhase;
            advance (wowPhase, (wowCentreHz + wowSwingHz * wowDrift[j]) * radiansPerHz);
            advance (flutterPhase, (flutterCentreHz + flutterSwingHz * flutterDrift[j]) * radiansPerHz);
        }

        for (auto* phases : { vibPhases, wowPhases, flutterPhases, pwmPhases })
            VectorMath::sine (phases, phases, n);

        for (int j = 0; j < n; ++j)
        {
            const auto i = (size_t) (start + j);
            vib[i] = (float) vibPhases[j];
            wow[i] = (float) wowPhases[j];
            flut[i] = (float) flutterPhases[j];
            pwmA[i] = (float) pwmPhases[j] * pwm * pwmSwing;
            pwmB[i] = pwmA[i] * pwmBRatio;
        }
    }
}
