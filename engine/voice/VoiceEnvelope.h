// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "engine/voice/Lanes.h"

/** The voices' amplitude envelopes, one per voice lane: a square-root attack to a velocity-scaled
    peak, an exponential decay towards the sustain level, an exponential release that ends the note
    once it falls below 1e-6, and the bloom, a slow swell of the level after the attack.

    This class holds the lanes' stages and curves between blocks and starts and releases notes one
    lane at a time; the per-sample work runs on all lanes at once in vector registers
    (engine/voice/VoiceEnvelope-inl.h). Audio thread only.

    The decay, release and bloom exponentials advance by a constant ratio per sample from an exact
    first value: the same curves to rounding, without an exp call a sample.
*/
class VoiceEnvelope
{
public:
    enum Stage
    {
        idle = 0,
        attack = 1,
        decay = 2, // decay and sustain
        release = 3
    };

    static constexpr float endLevel = 1.0e-6f;  // the release ends below this level
    static constexpr double bloomSeconds = 0.8; // time constant of the swell
    static constexpr float bloomRise = 0.45f;   // the swell adds up to 45 % at bloom 1

    /** Starts a note: attackSeconds already scaled by velocity (at least 0.5 ms), peakLevel the
        velocity-scaled peak, sustainLevel 0..1 of the peak, decaySeconds the decay time (three time
        constants), bloomAmount 0..1. */
    void start (int lane, float attackSeconds, float peakLevel, float sustainLevel, float decaySeconds,
                float bloomAmount, double sampleRate) noexcept;

    /** Begins the release from the current level, when the lane is in its attack, decay or
        sustain: releaseSeconds is the parameter's time (about 3.5 time constants). */
    void startRelease (int lane, float releaseSeconds, double sampleRate) noexcept;

    /** Silences the lane at once. */
    void stop (int lane) noexcept;

    Stage getStage (int lane) const noexcept { return (Stage) (int) stage[lane]; }

    // The lanes' state, read and written by the vector path. Stages and flags are held as doubles
    // so that they load into the same lanes as the curves.
    Lanes<double> stage;
    Lanes<double> level; // the last sample's envelope value, rounded to float
    Lanes<double> attackSeconds, attackDivisor, peakLevel;
    Lanes<double> decayTau, decayStarted;
    // The decay and the release are one curve, offset + scale x factor, the factor falling by its
    // step after each sample: the decay towards the sustain (offset) from the peak, the release
    // towards 0 from the level it began at.
    Lanes<double> curveOffset, curveScale, curveFactor, curveStep;
    Lanes<double> bloomOn, bloomFactor, bloomStep, bloomStarted;
    Lanes<float> bloomTop, bloomDepth; // the swell's gain is bloomTop - bloomDepth x bloomFactor
};
