// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

/** Three-line ensemble chorus: the bus summed to mono feeds three modulated delay lines, which are
    panned left, centre and right and added to the dry bus. The first stage of MasterEffects; audio
    thread.
*/
class EnsembleChorus
{
public:
    /** Sizes the lines for this rate (120 ms plus a few samples) and silences them. */
    void prepare (double newSampleRate);

    /** Silences the lines and restarts the modulation, keeping the size; no allocation. */
    void reset() noexcept;

    /** Adds the chorus into the bus in place; amount scales the wet lines (ensemble x 0.75). */
    void process (juce::AudioBuffer<float>& bus, float amount) noexcept;

    int lineLength() const noexcept { return (int) line1.size(); }

private:
    double sampleRate = 44100.0;
    std::vector<float> line1, line2, line3;
    int writePos = 0;
    double phase1 = 0.0, phase2 = 0.0, phase3 = 0.0;
};
