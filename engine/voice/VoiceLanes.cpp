// SPDX-License-Identifier: AGPL-3.0-or-later
// The lanes' scalar side: note start, release, cut-off, pressure, and the parameter snapshot each
// render call takes before the vector render (VoiceRender.cpp) plays the lanes.

#include "engine/voice/VoiceLanes.h"

#include <algorithm>
#include <cmath>

#include "maths/ExactMath.h"

namespace
{
using SurlaParam::row;

// Prepares the data that the vector render consumes. startNote captures a note's pitch, envelope,
// filter and stereo values in its lane, release and cutOff change that lane between render calls,
// and render gathers the parameters into one snapshot before handing all lanes to
// SurlaSimd::renderLanes. Lengths in samples come from prepare, which the constructor runs once at
// the default rate. Whatever changes an envelope stage is followed by publishStage, since getStage
// reads the atomic copy and not the lane state.
constexpr double controlSmoothingSeconds = 0.015;
constexpr double subGlideSeconds = 0.02;
constexpr double cutOffFadeSeconds = 0.005;
constexpr float subLevel = 0.55f;  // the sub sine's level at sub = 1
constexpr float hullLevel = 0.55f; // the hull sine's level at hull = 1
constexpr float randomDetuneCents = 4.0f;
constexpr float maxCutoffScale = 4.0f;
constexpr int numSpreadSlots = numVoices; // one stereo place per voice, from hard left to hard right
} // namespace

VoiceLanes::VoiceLanes (const ParamRefs& p, const SharedLFOs& l)
    : params (p)
    , lfos (l)
{
    state.frequency.fill (440.0);
    state.frequencyA.fill (440.0);
    state.drive.fill (1.0f);
    state.driveNormaliser.fill (1.0f);
    state.cutoffScale.fill (1.0f);
    for (int lane = 0; lane < numVoices; ++lane)
        state.noiseSeed[lane] = (std::uint64_t) juce::Random().getSeed(); // a randomly seeded generator
    prepare (sampleRate);
}

// Derives every rate-dependent length. At 48 kHz the sub glide is 960 samples and the cut-off fade
// 240, while the control smoother moves 1 - exp(-32 / 720), about 4.3 %, of the remaining distance
// per update.
void VoiceLanes::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    controlCoeff =
        1.0f - ExactMath::expf (-(float) controlInterval / (float) (sampleRate * controlSmoothingSeconds));
    subGlideSteps = (int) std::floor (subGlideSeconds * sampleRate);
    // At least one sample, because render divides by this length.
    fadeLength = std::max (1, (int) (cutOffFadeSeconds * sampleRate));

    for (int lane = 0; lane < numVoices; ++lane)
    {
        state.highPass.clearState (lane);
        state.lowPass.clearState (lane);
        // Jumps to the target: a glide in progress has its step and countdown worked out for the
        // previous rate.
        setSubLevel (lane, state.subTarget[lane], false);

        // The device has restarted: a cut-off fade would replay a level from before the restart.
        state.fadeCounter[lane] = 0.0f;
        state.heldL[lane] = state.heldR[lane] = 0.0f;
        state.lastOutL[lane] = state.lastOutR[lane] = 0.0f;
    }
}

void VoiceLanes::reset() noexcept
{
    prepare (sampleRate);
    nextSpreadSlot = 0;
}

void VoiceLanes::startNote (int lane, int midiNoteNumber, float velocity) noexcept
{
    auto& s = state;
    s.frequency[lane] = 440.0 * ExactMath::exp2 ((midiNoteNumber - 69) / 12.0);
    s.noteSamples[lane] = 0.0;
    s.phaseA[lane] = s.phaseB[lane] = s.phaseHull[lane] = s.phaseSub[lane] = 0.0;

    // The lane's seed is loaded, advanced by one draw and stored back, so setRandomSeed before a
    // note fixes both its detune and where its noise begins.
    juce::Random random ((juce::int64) s.noiseSeed[lane]);
    const auto detune = (2.0f * random.nextFloat() - 1.0f) * randomDetuneCents;
    s.noiseSeed[lane] = (std::uint64_t) random.getSeed();
    s.randomDetune[lane] = detune;
    // Oscillator A goes up by the detune and render takes B down by it: with +3 cents and detB at
    // 5, A sits at +3 and B at +2.
    s.frequencyA[lane] = s.frequency[lane] * ExactMath::exp2 ((double) detune / 1200.0);

    // The envelope and the sweep are captured here, so a note keeps its shape when the knobs move.
    const auto attackTime = params.load<row ("a")>();
    s.sweepAttack[lane] = params.load<row ("fA")>();
    s.sweepDecay[lane] = params.load<row ("fD")>();
    const auto bloom = params.load<row ("bloom")>();
    s.bloomAmount[lane] = bloom;

    const auto track = params.load<row ("track")>();
    const auto touch = params.load<row ("touch")>();
    // Note 60 at velocity 0.6 gives a scale of 1. With track and touch at 1, note 72 at velocity 1
    // gives 2 x 1.74 = 3.48; an octave higher would give 6.96 and is capped at 4.
    s.cutoffScale[lane] = juce::jmin (ExactMath::exp2f ((float) (midiNoteNumber - 60) * track / 12.0f) *
                                          ExactMath::exp2f ((velocity - 0.6f) * 2.0f * touch),
                                      maxCutoffScale);

    // Harder notes attack faster: the time is multiplied by 1.35 at velocity 0, 1 at 0.5 and 0.65
    // at 1, and never falls below 0.5 ms.
    const auto attackEffective = juce::jmax (attackTime * (1.35f - 0.7f * velocity), 0.0005f);
    const auto peakLevel = 0.25f + 0.75f * velocity;
    s.envelope.start (lane, attackEffective, peakLevel, params.load<row ("s")>(), params.load<row ("d")>(),
                      bloom, sampleRate);

    // Slots follow the order of note starts, not the lane number. With eight voices slot 0 maps to
    // -1, slot 3 to about -0.14 and slot 7 to +1, then the count wraps.
    s.spreadPosition[lane] = ((float) nextSpreadSlot / (float) (numSpreadSlots - 1)) * 2.0f - 1.0f;
    nextSpreadSlot = (nextSpreadSlot + 1) % numSpreadSlots;

    s.pressure[lane] = 0.0f;
    s.pressureAmount[lane] = 0.0f;
    // The smoothed controls begin at the parameters' present values, so a new note does not slide
    // in from the settings its lane last used.
    s.highPassHz[lane] = params.load<row ("surface")>();
    s.lowPassBaseHz[lane] = params.load<row ("depth")>();
    s.resonance[lane] = params.load<row ("glint")>();

    s.filtersPrimed[lane] = 0.0;
    s.highPass.clearState (lane);
    s.lowPass.clearState (lane);
    s.controlCountdown[lane] = 0.0; // the first rendered sample runs a control update

    // No glide here: the sub starts at its level instead of moving from the lane's previous note.
    setSubLevel (lane, subLevel * params.load<row ("sub")>(), false);

    const auto drive = 1.65f * (0.85f + 0.3f * velocity);
    s.drive[lane] = drive;
    // Scales tanh (drive x) so that an input of 1 comes out as 1 whatever the velocity: at
    // velocity 0.5 the drive is 1.65 and the normaliser about 1.077.
    s.driveNormaliser[lane] = 1.0f / ExactMath::tanhf (drive);

    // The cut-off fade is left running: a note started in a lane that was just cut off crossfades
    // out of it.
    publishStage (lane);
}

void VoiceLanes::release (int lane) noexcept
{
    state.envelope.startRelease (lane, params.load<row ("r")>(), sampleRate);
    publishStage (lane);
}

void VoiceLanes::cutOff (int lane) noexcept
{
    // The held pair is a copy, so the lane can take a new note while the old output fades. It is
    // already a left and right output, so the next note's stereo place does not move it.
    state.heldL[lane] = state.lastOutL[lane];
    state.heldR[lane] = state.lastOutR[lane];
    state.fadeCounter[lane] = (float) fadeLength;
    state.envelope.stop (lane);
    publishStage (lane);
}

void VoiceLanes::setPressure (int lane, float pressure) noexcept
{
    state.pressure[lane] = juce::jlimit (0.0f, 1.0f, pressure);
}

void VoiceLanes::setRandomSeed (int lane, juce::int64 seed) noexcept
{
    state.noiseSeed[lane] = (std::uint64_t) seed;
}

// Sets the sub level at once, or starts a linear glide from wherever the level is now. The
// immediate path also covers a glide length of zero, which would otherwise be a divisor.
void VoiceLanes::setSubLevel (int lane, float level, bool glide) noexcept
{
    auto& s = state;
    if (! glide || subGlideSteps <= 0)
    {
        s.subCurrent[lane] = s.subTarget[lane] = level;
        s.subCountdown[lane] = 0.0f;
        return;
    }

    // render asks for the same level on every call; without this return each call would restart
    // the countdown and stretch the glide.
    if (juce::approximatelyEqual (level, s.subTarget[lane]))
        return;

    s.subTarget[lane] = level;
    s.subCountdown[lane] = (float) subGlideSteps;
    s.subStep[lane] = (s.subTarget[lane] - s.subCurrent[lane]) / (float) subGlideSteps;
}

void VoiceLanes::publishStage (int lane) noexcept
{
    // Relaxed order suffices for a momentary stage reading, but it gives other threads no ordering
    // with the rest of the lane's state.
    stageReading[lane].store ((int) state.envelope.stage[lane], std::memory_order_relaxed);
}

std::uint32_t VoiceLanes::render (float* left, float* right, int startSample, int numSamples,
                                  std::uint32_t laneMask) noexcept
{
    if (numSamples <= 0)
        return 0;

    // Every parameter the voices use, read once for the call.
    RenderSnapshot snapshot {};
    snapshot.sampleRate = sampleRate;
    snapshot.controlCoeff = controlCoeff;
    snapshot.inverseFadeLength = 1.0f / (float) fadeLength;

    const auto halfPi = juce::MathConstants<float>::halfPi;
    const auto thetaA = params.load<row ("waveA")>() * halfPi;
    const auto thetaB = params.load<row ("waveB")>() * halfPi;
    // The wave setting turns through a quarter circle, keeping the summed squares of both gains
    // constant: 0 gives saw 0.5 and pulse 0, 0.5 gives about 0.354 each, and 1 gives pulse alone.
    snapshot.sawGainA = 0.5f * ExactMath::cosf (thetaA);
    snapshot.pulseGainA = 0.5f * ExactMath::sinf (thetaA);
    snapshot.sawGainB = 0.5f * ExactMath::cosf (thetaB);
    snapshot.pulseGainB = 0.5f * ExactMath::sinf (thetaB);
    snapshot.widthA = params.load<row ("widthA")>();
    snapshot.widthB = params.load<row ("widthB")>();

    snapshot.ring = params.load<row ("ring")>();
    snapshot.gainA = 0.9f * params.load<row ("levA")>();
    // Full ring modulation halves oscillator B's direct level, from 0.7 to 0.35 at levB = 1.
    snapshot.gainB = (1.0f - 0.5f * snapshot.ring) * 0.7f * params.load<row ("levB")>();
    snapshot.noiseGain = 0.35f * params.load<row ("noise")>();

    snapshot.song = params.load<row ("song")>();
    snapshot.flutter = params.load<row ("flutter")>();
    snapshot.highPassHz = params.load<row ("surface")>();
    snapshot.lowPassHz = params.load<row ("depth")>();
    snapshot.resonance = params.load<row ("glint")>();
    snapshot.touch = params.load<row ("touch")>();
    snapshot.hullAmount = hullLevel * params.load<row ("hull")>();

    // 256 steps at bit = 0 down to 2 at bit = 1; off at the very bottom of the range.
    const auto bit = params.load<row ("bit")>();
    // Rounded to a whole number of steps: bit = 0.5 gives 2^4.5 = 22.6, so 23.
    snapshot.quantLevels = bit <= 0.001f ? 0 : std::max (2, (int) std::round (ExactMath::exp2f (8.0f - 7.0f * bit)));

    const auto detB = params.load<row ("detB")>();
    const auto wide = params.load<row ("wide")>();
    const auto sub = subLevel * params.load<row ("sub")>();

    snapshot.frequencyB = state.frequency; // lanes that do not sound still compute a finite pitch
    snapshot.subSounds = false;
    for (int lane = 0; lane < numVoices; ++lane)
    {
        if (((laneMask >> lane) & 1u) == 0 || state.envelope.getStage (lane) == VoiceEnvelope::idle)
            continue;

        setSubLevel (lane, sub, true);
        // Tested after setSubLevel so that a newly raised target counts. The glide is linear, so a
        // lane whose current and target levels are both zero stays silent for the whole call.
        snapshot.subSounds = snapshot.subSounds || ! juce::exactlyEqual (state.subCurrent[lane], 0.0f) ||
                             ! juce::exactlyEqual (state.subTarget[lane], 0.0f);

        // Equal-power placement among the stereo slots, spread by `wide`.
        const auto p = state.spreadPosition[lane] * wide;
        // The position becomes an angle from 0 (left) to a quarter turn (right), clamped at both
        // ends. With wide at 0 each lane lands on the middle, with both gains about 0.707.
        const auto angle =
            p < -1.0f ? 0.0f : (std::min (p, 1.0f) + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
        snapshot.gainL[lane] = ExactMath::cosf (angle);
        snapshot.gainR[lane] = ExactMath::sinf (angle);
        snapshot.frequencyB[lane] =
            state.frequency[lane] * ExactMath::exp2 ((double) (detB - state.randomDetune[lane]) / 1200.0);
    }

    const auto ended =
        SurlaSimd::renderLanes (state, scratch, snapshot, lfos, left, right, startSample, numSamples, laneMask);

    // Stages can move on inside the render, for example from release to idle, so the readings are
    // refreshed afterwards for the lanes it was asked to play.
    for (int lane = 0; lane < numVoices; ++lane)
        if (((laneMask >> lane) & 1u) != 0)
            publishStage (lane);

    return ended;
}

