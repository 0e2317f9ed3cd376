// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/voice/SurlaVoice.h"

// Passes the framework's calls for one voice on to its lane, which holds the sounding state. A
// released voice stays taken until a render reports that its lane has ended, whereas a cut one is
// free at once.
SurlaVoice::SurlaVoice (VoiceLanes& l, int laneIndex)
    : lanes (l)
    , lane (laneIndex)
{
    jassert (lane >= 0 && lane < numVoices);
}

bool SurlaVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SurlaSound*> (sound) != nullptr;
}

void SurlaVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int)
{
    lanes.startNote (lane, midiNoteNumber, velocity);
}

void SurlaVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        lanes.release (lane);
        return;
    }

    // Cut off (stolen, or all sound stopped): the voice is free at once while its lane fades out.
    lanes.cutOff (lane);
    clearCurrentNote();
}

void SurlaVoice::aftertouchChanged (int value)
{
    // Scales 0..127 to 0..1, so 64 becomes about 0.504. Channel pressure goes through the same
    // setter.
    lanes.setPressure (lane, (float) value / 127.0f);
}

void SurlaVoice::channelPressureChanged (int value)
{
    lanes.setPressure (lane, (float) value / 127.0f);
}

void SurlaVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto numChannels = buffer.getNumChannels();
    if (numChannels == 0 || numSamples <= 0)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    // The mask selects this lane alone: lane 3 passes 8.
    if (lanes.render (left, right, startSample, numSamples, 1u << lane) != 0)
        noteEnded();
}
