// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "engine/Lanes.h"
#include "engine/ParamRefs.h"
#include "engine/RampedBiquad.h"
#include "engine/SharedLFOs.h"
#include "engine/VoiceEnvelope.h"

/** The voices' running state, one lane per voice, grouped by the stage that moves it. */
struct VoiceState
{
    // The note: its pitch and time.
    Lanes<double> frequency;   // Hz: the note's pitch, that of the hull and (an octave down) the sub sine
    Lanes<double> frequencyA;  // Hz: with oscillator A's random detune
    Lanes<float> randomDetune; // cents: + on A, - on B
    Lanes<double> noteSamples; // samples rendered since the note started

    // Oscillators and the source mix.
    Lanes<double> phaseA, phaseB, phaseHull; // cycles, 0 .. 1
    Lanes<std::uint64_t> noiseSeed; // each lane's random generator: the detune at note start, then noise

    // Filters and their control. Cutoff scale and sweep are captured at note start; pressure is the
    // latest aftertouch or channel pressure, 0 .. 1.
    Lanes<float> cutoffScale, sweepAttack, sweepDecay, bloomAmount;
    Lanes<float> pressure;
    Lanes<float> surfaceSmoothed, depthSmoothed, glintSmoothed, pressureSmoothed;
    Lanes<double> filtersPrimed;    // 0 until the note's first control update
    Lanes<double> controlCountdown; // samples to the next control update
    RampedBiquad highPass, lowPass;

    // The sub sine an octave below: its phase, and its level's linear glide.
    Lanes<double> phaseSub;
    Lanes<float> subCurrent, subTarget, subStep, subCountdown;

    // Envelope and velocity saturation.
    VoiceEnvelope envelope;
    Lanes<float> drive, driveNormaliser;

    // Stereo place, and the crossfade out of a cut-off note: its last output held, fading out.
    Lanes<float> spreadPosition; // -1 .. 1
    Lanes<float> lastOutL, lastOutR, heldL, heldR;
    Lanes<float> fadeCounter; // samples of the fade left
};

/** What one render call reads from the parameters, taken once at its start, with what follows from
    it: the stages see this, never the parameters. */
struct RenderSnapshot
{
    double sampleRate;
    float controlCoeff;      // one-pole smoothing of the control values, per control update
    float inverseFadeLength; // the cut-off fade's step per sample

    float song, flutter;                                            // pitch modulation depths, 0 .. 1
    float sawGainA, pulseGainA, sawGainB, pulseGainB, widthA, widthB; // oscillators
    float gainA, gainB, ring, noiseGain;                            // source mix
    float surface, depth, glint, touch;                             // targets of the smoothed controls
    float hullAmount;                                               // the hull sine's level
    bool subSounds;  // some lane's sub sine is above zero somewhere in the call
    int quantLevels; // steps of the quantiser, 0 when off

    Lanes<double> frequencyB; // Hz: each lane's oscillator B, detuned by the parameter
    Lanes<float> gainL, gainR; // each lane's equal-power place
};

/** The eight voices' state, one voice per lane, and the render that plays them side by side in
    vector registers.

    The voices (SurlaVoice) are handles on their lanes: note start, release, cut-off and pressure
    come here, and render() plays every sounding lane at once and adds the voices into the bus.
    Audio thread only, except the readings (getStage and the note's captured values), which the
    editor and tests take from other threads.
*/
class VoiceLanes
{
public:
    static constexpr int controlInterval = 32; // samples between filter and sweep updates

    /** Lanes that read these parameters and shared modulators, which outlive them. Each lane's
        random generator is seeded randomly. */
    VoiceLanes (const ParamRefs& params, const SharedLFOs& lfos);

    /** Sample-rate set-up; stops every cut-off fade (a prepare means the device restarted). */
    void prepare (double newSampleRate) noexcept;

    /** As prepare at the current rate, and the next note takes the first stereo slot again. */
    void reset() noexcept;

    /** Starts a note in a lane: pitch, envelope, sweep and saturation from the parameters now, the
        next stereo slot, a fresh random detune. A cut-off fade still running in the lane carries
        on, so the note crossfades out of it. velocity 0 .. 1. */
    void startNote (int lane, int midiNoteNumber, float velocity) noexcept;

    /** Begins the lane's release with the release time now. */
    void release (int lane) noexcept;

    /** Ends the lane's note at once: its last output fades out over 5 ms while the lane is free. */
    void cutOff (int lane) noexcept;

    /** The lane's aftertouch or channel pressure, 0 .. 1. */
    void setPressure (int lane, float pressure) noexcept;

    /** Reseeds the lane's random generator (reproducible renders). */
    void setRandomSeed (int lane, juce::int64 seed) noexcept;

    /** Adds the lanes in laneMask (bit k for lane k) into the bus from startSample for numSamples
        samples, reading the shared modulators at the same indices. right may equal left (a mono
        bus gets both sides). Returns the lanes whose note ended in this call (their release fell
        below the end level); they are idle now.
    */
    std::uint32_t render (float* left, float* right, int startSample, int numSamples,
                          std::uint32_t laneMask) noexcept;

    /** The lane's envelope stage, safe to read from any thread (a momentary reading). */
    int getStage (int lane) const noexcept { return stageReading[lane].load (std::memory_order_relaxed); }

    /** What the lane's note captured when it started. */
    float getSpreadPosition (int lane) const noexcept { return state.spreadPosition[lane]; }
    float getCutoffScale (int lane) const noexcept { return state.cutoffScale[lane]; }
    float getRandomDetune (int lane) const noexcept { return state.randomDetune[lane]; }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    void setSubLevel (int lane, float level, bool glide) noexcept;
    void publishStage (int lane) noexcept;

    const ParamRefs& params;
    const SharedLFOs& lfos;
    VoiceState state;

    double sampleRate = 44100.0;
    float controlCoeff = 0.0f;
    int subGlideSteps = 0;
    int fadeLength = 1;
    int nextSpreadSlot = 0;
    std::atomic<int> stageReading[numVoices] {};

    JUCE_DECLARE_NON_COPYABLE (VoiceLanes)
};

namespace SurlaSimd
{
/** The vector render, chosen for the processor this runs on. */
std::uint32_t renderLanes (VoiceState& state, const RenderSnapshot& snapshot, const SharedLFOs& lfos,
                           float* left, float* right, int startSample, int numSamples,
                           std::uint32_t laneMask) noexcept;

/** The instruction sets the render is compiled for that this processor runs, best first, and a
    way to use one of them (0 restores the automatic choice). For tests and benchmarks. */
std::vector<std::int64_t> availableTargets();
const char* targetName (std::int64_t target);
void forceTarget (std::int64_t target);
} // namespace SurlaSimd
