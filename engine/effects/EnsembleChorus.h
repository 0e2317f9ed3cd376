// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

/** Three-line ensemble chorus: the bus summed to mono feeds three modulated delay lines, which are
    panned left, centre and right and added to the dry bus. The first stage of MasterEffects; audio
    thread.

    The three lines always hold the same samples, so one buffer serves all three, read at three
    delays. Each line's delay follows a sine; a run of samples starts from that sine's value and
    cosine where it starts (ExactMath), turned sample by sample by a table made for the rate, so
    the delays are the same on every processor and no error builds up.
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

    int lineLength() const noexcept { return (int) line.size(); }

    static constexpr int numLines = 3;
    static constexpr int runLength = 64;

private:
    double sampleRate = 44100.0;
    std::vector<float> line; // the input of all three lines
    int writePos = 0;
    double phases[numLines] {};

    // Each line's modulation sine turned by j samples: cos and sin of j times its step.
    double cosTurn[numLines][runLength] {}, sinTurn[numLines][runLength] {};
    double step[numLines] {};
};
