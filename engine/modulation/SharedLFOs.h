// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

/** The slow modulators every voice shares: vibrato, wow and flutter with drifting rates, and
    pulse-width motion. The processor renders one block of each before the voices run; the voices
    read the vectors at the sample index they render. Audio thread only.

    A block is rendered in runs of up to runLength samples. Each run starts from the sines and
    cosines of the phases where it starts, computed afresh (ExactMath), so no error builds up from
    run to run; within a run a sine at a fixed rate is that start turned by the angle of its j
    samples, from a table made for the rate, and the wow's and the flutter's phases, whose rates
    follow their drift sines, are their sums of those rates in closed form. The same arithmetic on
    every processor.
*/
class SharedLFOs
{
public:
    static constexpr int runLength = 64;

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

    /** The turns of the fixed-rate sines for one rate: cos and sin of j times each one's step, and
        for the two drift sines the sums of those over the first j samples. Made when the rate
        changes. */
    struct Tables
    {
        static constexpr int size = runLength + 8; // room for a last partial vector
        enum Sine
        {
            vibrato,
            wowDrift,
            flutterDrift,
            pulseWidth,
            numSines
        };
        alignas (64) double cosTurn[numSines][size];
        alignas (64) double sinTurn[numSines][size];
        alignas (64) double cosSum[2][size]; // wowDrift, flutterDrift: the sum over samples 0 .. j - 1
        alignas (64) double sinSum[2][size];
        alignas (64) double sampleIndex[size]; // j
        double step[numSines] {};             // radians a sample
        double radiansPerHz = 0.0;
        double sampleRate = 0.0;
    };

private:
    void resize (int numSamples);
    void makeTables (double sampleRate) noexcept;

    Tables tables;
};
