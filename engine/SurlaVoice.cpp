// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/SurlaVoice.h"

#include <cmath>

namespace
{
constexpr float randomDetuneCents = 4.0f;
constexpr float maxCutoffScale = 4.0f;
constexpr float subLevel = 0.55f;
constexpr int numSpreadSlots = 8; // fixed stereo positions from hard left to hard right

using SurlaParam::row;
} // namespace

SurlaVoice::SurlaVoice (ParamRefs& p, SharedLFOs& l, int& slot)
    : params (p)
    , spreadSlot (slot)
    , ownLanes (std::make_unique<VoiceLanes> (p, l))
    , lanes (*ownLanes)
    , lane (0)
{
    lanes.owners[lane] = this;
}

SurlaVoice::SurlaVoice (ParamRefs& p, SharedLFOs&, int& slot, VoiceLanes& shared, int laneIndex)
    : params (p)
    , spreadSlot (slot)
    , lanes (shared)
    , lane (laneIndex)
{
    jassert (lane >= 0 && lane < maxVoiceLanes && lanes.owners[lane] == nullptr);
    lanes.owners[lane] = this;
}

SurlaVoice::~SurlaVoice()
{
    lanes.owners[lane] = nullptr;
}

void SurlaVoice::prepare (double newSampleRate)
{
    // Shared lanes are prepared once by their owner; preparing them again per voice is harmless.
    lanes.prepare (newSampleRate);
}

bool SurlaVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SurlaSound*> (sound) != nullptr;
}

void SurlaVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int)
{
    auto& l = lanes;
    const auto sampleRate = l.getSampleRate();

    l.frequency[lane] = 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    l.velocity[lane] = velocity;
    l.noteSamples[lane] = 0.0;
    l.phaseA[lane] = l.phaseB[lane] = l.phaseHull[lane] = l.phaseSub[lane] = 0.0;
    const auto detune = (2.0f * l.random[lane].nextFloat() - 1.0f) * randomDetuneCents;
    l.randomDetune[lane] = detune;
    l.frequencyA[lane] = l.frequency[lane] * std::exp2 ((double) detune / 1200.0);

    // The envelope and the sweep are captured here, so a note keeps its shape when the knobs move.
    const auto attackTime = params.load<row ("a")>();
    l.sweepAttack[lane] = params.load<row ("fA")>();
    l.sweepDecay[lane] = params.load<row ("fD")>();
    const auto bloom = params.load<row ("bloom")>();
    l.bloomAmount[lane] = bloom;

    const auto track = params.load<row ("track")>();
    const auto touch = params.load<row ("touch")>();
    l.cutoffScale[lane] = juce::jmin (std::exp2 ((float) (midiNoteNumber - 60) * track / 12.0f) *
                                          std::exp2 ((velocity - 0.6f) * 2.0f * touch),
                                      maxCutoffScale);

    const auto attackEffective = juce::jmax (attackTime * (1.35f - 0.7f * velocity), 0.0005f);
    const auto peakLevel = 0.25f + 0.75f * velocity;
    l.envelope.start (lane, attackEffective, peakLevel, params.load<row ("s")>(), params.load<row ("d")>(), bloom,
                      sampleRate);

    const auto k = spreadSlot;
    l.spreadPosition[lane] = ((float) k / 7.0f) * 2.0f - 1.0f;
    spreadSlot = (k + 1) % numSpreadSlots;

    l.pressure[lane] = 0.0f;
    l.pressureSmoothed[lane] = 0.0f;
    l.surfaceSmoothed[lane] = params.load<row ("surface")>();
    l.depthSmoothed[lane] = params.load<row ("depth")>();
    l.glintSmoothed[lane] = params.load<row ("glint")>();

    l.filtersPrimed[lane] = 0.0;
    l.highPass.clearState (lane);
    l.lowPass.clearState (lane);
    l.controlCountdown[lane] = 0.0; // the first rendered sample runs a control update

    l.setSubLevel (lane, subLevel * params.load<row ("sub")>(), false);

    const auto drive = 1.65f * (0.85f + 0.3f * velocity);
    l.drive[lane] = drive;
    l.driveNormaliser[lane] = 1.0f / std::tanh (drive);

    // The cut-off fade is left running: a note started on a voice that was just cut off crossfades
    // out of it.
    l.publishStage (lane);
}

void SurlaVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        lanes.envelope.startRelease (lane, params.load<row ("r")>(), lanes.getSampleRate());
        lanes.publishStage (lane);
        return;
    }

    // Cut off (stolen, or all sound stopped): the last output fades out over 5 ms while the voice
    // is already free for a new note.
    lanes.heldL[lane] = lanes.lastOutL[lane];
    lanes.heldR[lane] = lanes.lastOutR[lane];
    lanes.fadeCounter[lane] = (float) lanes.fadeLength;
    lanes.envelope.stop (lane);
    lanes.publishStage (lane);
    clearCurrentNote();
}

void SurlaVoice::aftertouchChanged (int value)
{
    lanes.pressure[lane] = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

void SurlaVoice::channelPressureChanged (int value)
{
    lanes.pressure[lane] = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

void SurlaVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto numChannels = buffer.getNumChannels();
    if (numChannels == 0 || numSamples <= 0)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    if (lanes.render (left, right, startSample, numSamples, 1u << lane) != 0)
        noteEnded();
}
