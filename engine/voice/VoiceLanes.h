// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/*  How the voices render
    =====================

    Lanes. A lane is one voice's place in a vector register. The voices' running state
    (VoiceState) keeps each quantity as a Lanes<T>, an aligned array with one element per voice, so
    one vector load takes that quantity for several voices: two voices per register with SSE, four
    with AVX2 and NEON's pairs of registers, eight with AVX-512 (doubles set the count; floats ride
    in the same lanes at half the width). A chunk is one register's worth of lanes. Every lane runs
    the same instructions; what differs between voices is data.

    Runs and passes. A render call is cut into runs of up to RunScratch::length samples. For each
    chunk of lanes a run goes through four passes, each a loop over the run's samples that holds
    only its own stage's registers, and hands its results to the next through RunScratch, one row
    of numVoices values per sample:
      1. timeline (VoiceStages-inl.h, with VoiceEnvelope-inl.h): the note clock, the control
         updates, the envelope and bloom, and which lanes still sound;
      2. sources: the pitch with its modulation, oscillators A and B, the hull and sub sines, noise,
         and the source mix with ring modulation;
      3. filters (RampedBiquad-inl.h): the high-pass, then the low-pass, retargeted where the
         timeline found a control update;
      4. output: the sines added after the filters, envelope and bloom, saturation and quantiser,
         the release's last fade, the cut-off crossfade and the stereo place.
    Then every sample's eight lane outputs are summed into the bus in lane order (lanes 0 .. 7, as
    a fixed tree of pairs), whatever the chunk size.

    Masks say which lanes a result is for:
      - chosen:   the lanes the call renders (its lane mask) that are sounding or still fading out a
                  cut-off. Only the chosen lanes' state is stored back at the end of a run; the
                  other lanes' memory is left as it was.
      - sounding: the chosen lanes whose envelope is not idle. It shrinks within a run when a
                  release ends: the timeline records for each lane the first sample at which it no
                  longer sounds (RunScratch::endSample), and the later passes compare with that.
      - due:      the sounding lanes whose control update falls on this sample.
    A branch on a mask (all false, all true) only skips work that no lane needs: a lane's result
    never depends on which other voices share its register.

    The note clock and the control interval. Each lane counts the samples since its note started
    (noteSamples); the note time in seconds is that count divided by the rate, exactly as the
    division rounds it, and the envelope's stage changes and the pitch's fade-ins go by it. Every
    controlInterval (32) samples, counted per lane from the note's first sample, the control values
    are smoothed, the sweep moves and both filters are designed anew (FilterDesignBody.h); between
    updates the biquads glide their coefficients linearly, a glide that always ends with the next
    update. Lanes update on different samples.

    Parameters. VoiceLanes::render reads each parameter once per call into a RenderSnapshot, with
    what follows from it (oscillator gains, each lane's pan and oscillator B's pitch); the passes
    see the snapshot, never the parameters. Note start and release read the parameters they capture
    when they happen.

    Ownership. VoiceLanes writes the lanes at note start, release, cut-off and pressure changes
    (the voices ask it to, between render calls), and its render moves them on; nothing else
    writes them.

    Adding a state field: declare it in VoiceState (and set it in VoiceLanes::startNote if it
    belongs to the note), give the pass that uses it a register, and name the pair once in the
    stage's fields(): f.held (reg, s.field) for state the stage moves on, f.input (reg, s.field)
    for a value it only reads. Held<Stage> loads every field it lists when a run starts, and its
    store() at the end of the run writes the held ones into the chosen lanes.

    Adding a stage: a struct in VoiceStages-inl.h, templated on the tag of doubles, deriving from
    VoiceLaneTypes, with its registers, its fields(), a constructor written out (the vector types
    of NEON have constructors that only code compiled for the target may call) and its per-sample
    function; call it from the pass it belongs to, in signal order, and store it with the pass.

    Exactness. The voices' bus is the same to the bit on every instruction set the render is
    compiled for, on x86-64 and aarch64 alike. What keeps it so:
      - a lane's arithmetic is the same sequence of IEEE operations on every target: additions,
        subtractions, multiplications, divisions, square roots and conversions, each rounded once
        as every processor rounds it. Nothing is fused: the vector library's MulAdd family is not
        used here, and the project is compiled with -ffp-contract=off, so the compiler does not fuse
        a multiply and an add either;
      - the elementary functions (exp, sin, cos, tanh) are the engine's own (ExactMathBody.h), made
        of those operations in a fixed order; nothing calls the C library on the audio path, and
        the scalar side uses the same functions (ExactMath.h);
      - no sum runs across lanes inside a chunk: the lanes' outputs are summed after all chunks, in
        lane order, so the order of the sum does not follow the vector width;
      - subnormal numbers: the processor renders with the processor's flush-to-zero modes off
        (ScopedIeeeArithmetic), so a result in the subnormal range is the IEEE one everywhere
        rather than flushed at points that differ between x86 and ARM; the states that decay
        towards zero (the filters, the envelope's and the bloom's factors) are flushed to zero
        explicitly at the end of each run once below 1e-30, so that no subnormal lingers.
    What would break it: a MulAdd, a reduction across lanes (SumOfLanes) or a library function
    (hn::Exp, hn::Sin, std::exp ...) on the path; a file compiled without -ffp-contract=off; an
    approximate reciprocal or square root; a branch on a mask that changes a lane's result rather
    than skipping work; a lane whose result depends on another lane. The tests render with every
    instruction set this processor runs and compare the bits (VoiceExactness), and the emulated
    tests do the same for other processors.

    The plain per-sample voice the tests compare against is tests/support/ReferenceVoice.
*/

#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "engine/ParamRefs.h"
#include "engine/modulation/SharedLFOs.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/RampedBiquad.h"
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
    // latest aftertouch or channel pressure, 0 .. 1. The control values follow their parameters
    // through a one-pole smoother, one step per control update.
    Lanes<float> cutoffScale, sweepAttack, sweepDecay, bloomAmount;
    Lanes<float> pressure;
    Lanes<float> highPassHz;     // the high-pass cut-off, following `surface`
    Lanes<float> lowPassBaseHz;  // the low-pass cut-off before sweep, key tracking and pressure: `depth`
    Lanes<float> resonance;      // 0 .. 1, following `glint`: the q of both filters
    Lanes<float> pressureAmount; // pressure times `touch`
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
    it: the passes see this, never the parameters. */
struct RenderSnapshot
{
    double sampleRate;
    float controlCoeff;      // one-pole smoothing of the control values, per control update
    float inverseFadeLength; // the cut-off fade's step per sample

    float song, flutter;                                              // pitch modulation depths, 0 .. 1
    float sawGainA, pulseGainA, sawGainB, pulseGainB, widthA, widthB; // oscillators
    float gainA, gainB, ring, noiseGain;                              // source mix
    float highPassHz, lowPassHz, resonance, touch;                    // targets of the smoothed controls
    float hullAmount;                                                 // the hull sine's level
    bool subSounds;  // some lane's sub sine is above zero somewhere in the call
    int quantLevels; // steps of the quantiser, 0 when off

    Lanes<double> frequencyB;  // Hz: each lane's oscillator B, detuned by the parameter
    Lanes<float> gainL, gainR; // each lane's equal-power place
};

/** One run's values on their way from pass to pass, one row of numVoices lanes per sample (a chunk
    fills its own lanes of each row). Owned by VoiceLanes; audio thread. */
struct RunScratch
{
    static constexpr int length = 64; // samples of a run

    // From the timeline: the envelope, the bloom's gain, the release's last fade and the note time.
    alignas (64) float envelope[length][numVoices];
    alignas (64) float swell[length][numVoices];
    alignas (64) float releaseFade[length][numVoices];
    alignas (64) float noteTime[length][numVoices]; // seconds
    // From the sources: the mix before the filters, and the hull and sub sines at their levels.
    alignas (64) float source[length][numVoices];
    alignas (64) float hull[length][numVoices];
    alignas (64) float sub[length][numVoices];
    // From the filters.
    alignas (64) float filtered[length][numVoices];
    // From the output pass: what each lane adds to the bus (a mono bus: both sides, in left).
    alignas (64) float left[length][numVoices];
    alignas (64) float right[length][numVoices];
    // What every lane shares, a value a sample: the pitch modulation of lanes past their fade-ins,
    // and the oscillators' pulse thresholds.
    alignas (64) double modulation[length];
    alignas (64) float thresholdA[length], thresholdB[length];

    /** Each lane's first sample of the run at which it no longer sounds (length when it sounds
        throughout, 0 when it does not sound at the start). */
    Lanes<double> endSample;

    /** A control update found by the timeline: the lanes due at `sample`, which of them glide to
        the new design (the others take it at once), and the designs' cut-offs and resonances. */
    struct FilterUpdate
    {
        int sample;
        Lanes<double> due, glide, highPassHz, highPassQ, lowPassHz, lowPassQ;
    };

    // A lane is due at most every controlInterval samples: twice in a run.
    static constexpr int maxUpdates = 2 * numVoices;
    FilterUpdate updates[maxUpdates];
    int numUpdates = 0;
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
    RunScratch scratch;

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
std::uint32_t renderLanes (VoiceState& state, RunScratch& scratch, const RenderSnapshot& snapshot,
                           const SharedLFOs& lfos, float* left, float* right, int startSample, int numSamples,
                           std::uint32_t laneMask) noexcept;

/** The instruction sets the render is compiled for (SimdTargets::availableTargets picks those this
    processor runs). */
std::int64_t compiledTargets() noexcept;
} // namespace SurlaSimd
