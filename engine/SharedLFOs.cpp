/*
 * Fills one block of five modulation signals: vibrato, wow, flutter and a pair of pulse-width
 * offsets. process() sizes the arrays to the block and writes them sample by sample, while the
 * phases carry over from one block to the next until reset() zeroes them. Wow and flutter each
 * have a second, slower oscillator that bends their rate, so their cycles vary in length. Call
 * prepare() with the largest block first, so that process() need not allocate.
 */
#include "engine/SharedLFOs.h"

#include <cmath>

#include <juce_core/juce_core.h>

#include "engine/FastMath.h"

namespace
{
constexpr double vibratoHz = 5.4;
constexpr double wowCentreHz = 0.75, wowSwingHz = 0.22, wowDriftHz = 0.11;
constexpr double flutterCentreHz = 7.3, flutterSwingHz = 1.4, flutterDriftHz = 0.29;
constexpr double pwmHz = 0.6;
constexpr float pwmSwing = 0.22f; // pulse-width offset of A at pwm = 1
// At pwm = 1, A peaks at 0.22 and B at 0.176 with the opposite sign.
constexpr float pwmBRatio = -0.8f; // B moves against A, a little less

inline void advance (double& phase, double increment)
{
    phase += increment;
    // One subtraction is enough because an increment is far below a full turn at audio sample
    // rates.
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

    for (int i = 0; i < numSamples; ++i)
    {
        vib[(size_t) i] = (float) SurlaMath::sinRadians (vibPhase);
        const auto wowRate = wowCentreHz + wowSwingHz * SurlaMath::sinRadians (wowDriftPhase);
        wow[(size_t) i] = (float) SurlaMath::sinRadians (wowPhase);
        const auto flutterRate = flutterCentreHz + flutterSwingHz * SurlaMath::sinRadians (flutterDriftPhase);
        flut[(size_t) i] = (float) SurlaMath::sinRadians (flutterPhase);
        pwmA[(size_t) i] = (float) SurlaMath::sinRadians (pwmPhase) * pwm * pwmSwing;
        pwmB[(size_t) i] = pwmA[(size_t) i] * pwmBRatio;

        // Phases move only after the sample is written, so the first sample after a reset is taken
        // at phase 0.
        advance (vibPhase, vibratoHz * radiansPerHz);
        advance (wowPhase, wowRate * radiansPerHz);
        advance (wowDriftPhase, wowDriftHz * radiansPerHz);
        advance (flutterPhase, flutterRate * radiansPerHz);
        advance (flutterDriftPhase, flutterDriftHz * radiansPerHz);
        advance (pwmPhase, pwmHz * radiansPerHz);
    }
}
