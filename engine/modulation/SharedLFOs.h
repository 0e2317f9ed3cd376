// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

/** The slow modulators every voice shares: vibrato, wow and flutter with drifting rates, and
    pulse-width motion. The processor renders one block of each before the voices run; the voices
    read the vectors at the sample index they render. Audio thread only.
*/
class SharedLFOs
{
public:
    /** Sizes the vectors for blocks of up to maxBlockSize samples. Phases are kept. */
    void prepare (int maxBlockSize);

    /** Puts every phase back where a new instance starts. */
    void reset() noexcept;

    /** Renders numSamples of every modulator; pwm is the parameter's plain value for this block. */
    void process (int numSamples, double sampleRate, float pwm);

    double vibPhase = 0.0;
    double wowPhase = 0.0;
    double wowDriftPhase = 0.0;
    double flutterPhase = 0.0;
    double flutterDriftPhase = 0.0;
    double pwmPhase = 0.0;

    std::vector<float> vib, wow, flut, pwmA, pwmB;

private:
    void resize (int numSamples);
};
