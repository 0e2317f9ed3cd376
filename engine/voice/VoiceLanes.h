// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/*  How the voices render
    =====================

    Lanes. A lane is one voice's place in a vector register. The voices' running state
    (VoiceState) keeps each quantity as a Lanes<T>, an aligned array with one element per voice, so
    one vector load takes that quantity for several voices: two voices per register with SSE, four
    with AVX2, eight with AVX-512 (doubles set the count; floats ride in the same lanes at half the
    width). The render takes the voices one register's worth of lanes at a time (a chunk) and runs
    the chunk sample by sample through the signal flow. Every lane runs the same instructions;
    what differs between voices is data.

    Masks say which lanes a result is for:
      - chosen:   the lanes the call renders (its lane mask) that are sounding or still fading out a
                  cut-off. Only the chosen lanes' state is stored back at the end of a run; the
                  other lanes' memory is left as it was.
      - sounding: the chosen lanes whose envelope is not idle. It shrinks within a run when a
                  release ends.
      - due:      the sounding lanes whose control update falls on this sample.
    A branch on a mask (all false, all true) only skips work that no lane needs: a lane's result
    never depends on which other voices share its register.

    The control interval. Every controlInterval (32) samples, counted per lane from the note's first
    sample, the control values are smoothed, the sweep moves and both filters are designed anew;
    between updates the biquads glide their coefficients linearly. Lanes update on different
    samples.

    Parameters. VoiceLanes::render reads each parameter once per call into a RenderSnapshot, with
    what follows from it (oscillator gains, each lane's pan and oscillator B's pitch); the stages
    see the snapshot, never the parameters. Note start and release read the parameters they capture
    when they happen.

    Stages, in signal order (engine/voice/VoiceStages-inl.h unless named): control update and filter
    sweep; pitch modulation; oscillators A and B with their band-limited step, and the hull sine;
    source mix with ring modulation and noise; high-pass and low-pass (RampedBiquad-inl.h); sub
    sine with its level's glide; envelope and bloom (VoiceEnvelope-inl.h); saturation and quantiser;
    cut-off fade and pan. Each is a struct of registers for one chunk with a per-sample function;
    renderChunk (VoiceRender.cpp) calls them in that order.

    Ownership. VoiceLanes writes the lanes at note start, release, cut-off and pressure changes
    (the voices ask it to, between render calls), and its render moves them on; nothing else
    writes them.

    Adding a state field: declare it in VoiceState (and set it in VoiceLanes::startNote if it
    belongs to the note), give the stage that uses it a register, and name the pair once in the
    stage's fields(): f.held (reg, s.field) for state the stage moves on, f.input (reg, s.field)
    for a value it only reads. Held<Stage> loads every field it lists when a run starts, and its
    store() at the end of the run writes the held ones into the chosen lanes.

    Adding a stage: a struct in VoiceStages-inl.h, templated on the tag of doubles, with its
    registers, its fields() and its per-sample function; make it as a Held<...> in renderChunk,
    call it where it belongs in the signal flow, and add it to the storeAll that ends the run.

    Exactness. Nothing is compiled with contracted multiply-adds, and the pitch is summed without
    fused ones, so the phases are the same to the bit on every instruction set: a phase
    that drifted by a rounding would flip pulse edges later on. The plain per-sample voice the
    tests compare against is tests/support/ReferenceVoice.
*/

#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "engine/voice/Lanes.h"
#include "engine/ParamRefs.h"
#include "engine/voice/RampedBiquad.h"
#include "engine/modulation/SharedLFOs.h"
#include "engine/voice/VoiceEnvelope.h"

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

    float song, flutter;                                              // pitch modulation depths, 0 .. 1
    float sawGainA, pulseGainA, sawGainB, pulseGainB, widthA, widthB; // oscillators
    float gainA, gainB, ring, noiseGain;                              // source mix
    float surface, depth, glint, touch;                               // targets of the smoothed controls
    float hullAmount;                                                 // the hull sine's level
    bool subSounds;  // some lane's sub sine is above zero somewhere in the call
    int quantLevels; // steps of the quantiser, 0 when off

    Lanes<double> frequencyB;  // Hz: each lane's oscillator B, detuned by the parameter
    Lanes<float> gainL, gainR; // each lane's equal-power place
};

/** The eight voices' state, one voice per lane, and the render that plays them side by side in
    vector registers (the page above says how).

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

/** The instruction sets the render is compiled for (SimdTargets::availableTargets picks those this
    processor runs). */
std::int64_t compiledTargets() noexcept;
} // namespace SurlaSimd
