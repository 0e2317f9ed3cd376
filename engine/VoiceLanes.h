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

class SurlaVoice;

/** The running state of up to eight voices, one voice per lane, and the render that plays them
    side by side in vector registers.

    Each SurlaVoice owns one lane: it starts, releases and cuts off its note by writing its lane's
    values here; render() then runs every sounding lane through the signal flow at once, sample by
    sample, and adds the voices into the bus. The vector code is compiled for each instruction set
    and the best one the processor offers is chosen at run time. Audio thread only, except the
    stage readings, which the editor takes from the message thread.
*/
class VoiceLanes
{
public:
    static constexpr int controlInterval = 32; // samples between filter and sweep updates

    VoiceLanes (ParamRefs& params, SharedLFOs& lfos);

    /** Sample-rate set-up; stops every cut-off fade (a prepare means the device restarted). */
    void prepare (double newSampleRate) noexcept;

    /** Adds the lanes in laneMask (bit k for lane k) into the bus from startSample for numSamples
        samples, reading the shared modulators at the same indices. right may equal left (a mono
        bus gets both sides). Returns the lanes whose note ended in this call (their release fell
        below the end level); they are idle now.
    */
    std::uint32_t render (float* left, float* right, int startSample, int numSamples,
                          std::uint32_t laneMask) noexcept;

    /** The lane's envelope stage, safe to read from any thread (a momentary reading). */
    int getStage (int lane) const noexcept { return stageReading[lane].load (std::memory_order_relaxed); }

    /** Publishes a stage change made outside render (note start, release, cut-off). */
    void publishStage (int lane) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    /** The voice that owns each lane, or nullptr: set by the voice for its life. */
    SurlaVoice* owners[maxVoiceLanes] {};

    ParamRefs& params;
    SharedLFOs& lfos;

    // Per note, set when it starts.
    Lanes<double> frequency;   // Hz: the note's pitch, that of the hull and (an octave down) the sub sine
    Lanes<double> frequencyA;  // Hz: with oscillator A's random detune
    Lanes<float> randomDetune; // cents: + on A, - on B
    Lanes<float> velocity, drive, driveNormaliser;
    Lanes<float> spreadPosition; // -1 .. 1
    Lanes<float> cutoffScale;
    Lanes<float> sweepAttack, sweepDecay, bloomAmount;

    // Running.
    Lanes<double> noteSamples;                         // samples rendered since the note started
    Lanes<double> phaseA, phaseB, phaseHull, phaseSub; // cycles, 0 .. 1
    Lanes<float> pressure;                             // 0 .. 1, latest aftertouch or channel pressure
    Lanes<float> surfaceSmoothed, depthSmoothed, glintSmoothed, pressureSmoothed;
    Lanes<double> filtersPrimed; // 0 until the note's first control update
    Lanes<double> controlCountdown;
    Lanes<float> subCurrent, subTarget, subStep; // the sub sine's level, a linear 20 ms glide
    Lanes<float> subCountdown;
    Lanes<std::uint64_t> noiseSeed; // each lane's random generator while render runs
    RampedBiquad highPass, lowPass;
    VoiceEnvelope envelope;

    // The cut-off crossfade: a voice cut off while sounding fades its last output out over 5 ms.
    Lanes<float> lastOutL, lastOutR, heldL, heldR;
    Lanes<float> fadeCounter;
    int fadeLength = 1;

    /** Each lane's generator for its random detune and noise. */
    juce::Random random[maxVoiceLanes];

    /** Sets a lane's sub-sine level at once, or starts its glide (the framework's linear rule). */
    void setSubLevel (int lane, float level, bool glide) noexcept;

    float controlCoeff = 0.0f; // one-pole smoothing of the control values, per control update
    int subGlideSteps = 0;

private:
    double sampleRate = 44100.0;
    std::atomic<int> stageReading[maxVoiceLanes] {};

    JUCE_DECLARE_NON_COPYABLE (VoiceLanes)
};

namespace SurlaSimd
{
/** Per-call values shared by all lanes, read from the parameters once for the call. */
struct VoiceBlock
{
    float sawGainA, pulseGainA, sawGainB, pulseGainB;
    float gainA, gainB, noiseGain;
    int quantLevels;
    float hullAmount, flutter, song, widthA, widthB;
    bool subSounds; // some lane's sub sine is above zero somewhere in the call
    Lanes<float> gainL, gainR;
    Lanes<double> frequencyB;
};

/** The vector render, chosen for the processor this runs on. */
std::uint32_t renderLanes (VoiceLanes& lanes, const VoiceBlock& block, float* left, float* right,
                           int startSample, int numSamples, std::uint32_t laneMask) noexcept;

/** The instruction sets the render is compiled for that this processor runs, best first, and a
    way to use one of them (0 restores the automatic choice). For tests and benchmarks. */
std::vector<std::int64_t> availableTargets();
const char* targetName (std::int64_t target);
void forceTarget (std::int64_t target);
} // namespace SurlaSimd
