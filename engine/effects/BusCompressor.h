// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/** The bus compressor: a peak detector with separate attack and release (a one-pole follower of
    the rectified signal per channel) and a gain law of 1 below the threshold and
    (level / threshold)^(1 / ratio - 1) above it, applied sample by sample. The last stage of
    MasterEffects; audio thread.

    Its detector and gain law are the framework's compressor's, to within float rounding, computed
    the same on every processor: the gain's power is the engine's own (ExactMath), a vector of
    samples at a time, where the framework's calls the C library for every sample.
*/
class BusCompressor
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int runLength = 64;

    /** The rate, and every setting again for it; clears the detector. */
    void prepare (double newSampleRate) noexcept;

    void setThreshold (float decibels) noexcept;
    void setRatio (float ratio) noexcept;
    void setAttack (float milliseconds) noexcept;
    void setRelease (float milliseconds) noexcept;

    /** Clears the detector. */
    void reset() noexcept;

    /** Compresses the first numChannels (1 or 2) channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    float coefficientFor (float milliseconds) const noexcept;

    double sampleRate = 44100.0;
    float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 1.0f, releaseMs = 100.0f;
    float threshold = 1.0f, thresholdInverse = 1.0f, exponent = 0.0f; // gain = (level / threshold)^exponent
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float level[maxChannels] {}; // the detector
};
