// SPDX-License-Identifier: AGPL-3.0-or-later
#include "Levels.h"

#include <algorithm>
#include <cmath>

// Folds each block into running totals, from which rms() is worked out on demand. After a false
// return, numValues lacks the block whose earlier samples are already in the sums.
bool Levels::add (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* samples = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto x = samples[i];
            if (! std::isfinite (x))
                return false;

            peak = std::max (peak, std::abs (x));
            sumOfSquares += (double) x * (double) x;
            numClipped += std::abs (x) > 1.0f ? 1 : 0;
        }
    }

    numValues += (juce::int64) audio.getNumChannels() * audio.getNumSamples();
    return true;
}

double Levels::rms() const
{
    // Zero before any audio, rather than 0 / 0.
    return numValues > 0 ? std::sqrt (sumOfSquares / (double) numValues) : 0.0;
}
