// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Peak and RMS over both channels of everything rendered, as linear sample values, and how many
    sample values lie beyond full scale. Main thread only.
*/
struct Levels
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 numValues = 0;
    juce::int64 numClipped = 0;

    /** Adds a block; false at the first sample that is not a finite number. */
    bool add (const juce::AudioBuffer<float>& audio);

    double rms() const;
};
