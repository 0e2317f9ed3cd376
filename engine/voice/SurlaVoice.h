// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/voice/VoiceLanes.h"

/** The one sound: every voice plays every note on every channel. */
class SurlaSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

/** One of the eight voices, as the framework's synthesiser allocates, steals and releases it: a
    handle on its lane of a VoiceLanes, which keeps the voice's state and renders it.

    Two saw/pulse oscillators with noise go through a high-pass and a swept resonant low-pass; a
    sine at the pitch and one an octave below are added after the filters; then the envelope, the
    bloom swell, velocity saturation, the optional quantiser and the stereo slot. A voice that is
    cut off (stolen) fades its last output out over 5 ms.

    Audio thread, except isVoiceActive() and the readings, which the editor also calls from the
    message thread.
*/
class SurlaVoice : public juce::SynthesiserVoice
{
public:
    /** The voice in lane `lane` of `lanes`, which outlive it. */
    SurlaVoice (VoiceLanes& lanes, int lane);

    /** Reseeds the detune and noise source (reproducible renders). */
    void setRandomSeed (juce::int64 seed) { lanes.setRandomSeed (lane, seed); }

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int pitchWheel) override;
    void stopNote (float velocity, bool allowTailOff) override;
    bool isVoiceActive() const override { return lanes.getStage (lane) != VoiceEnvelope::idle; }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void aftertouchChanged (int value) override;
    void channelPressureChanged (int value) override;

    /** Renders this voice alone; the synthesiser renders all its voices at once instead. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Envelope stage: idle, attack, decay and sustain, release. */
    using Stage = VoiceEnvelope::Stage;
    static constexpr Stage idle = VoiceEnvelope::idle, attack = VoiceEnvelope::attack,
                           decay = VoiceEnvelope::decay, release = VoiceEnvelope::release;

    /** Frees the voice for the synthesiser after its lane's release has ended in a render. */
    void noteEnded() { clearCurrentNote(); }

    int getStage() const noexcept { return lanes.getStage (lane); }
    float getSpreadPosition() const noexcept { return lanes.getSpreadPosition (lane); }
    float getCutoffScale() const noexcept { return lanes.getCutoffScale (lane); }
    float getRandomDetune() const noexcept { return lanes.getRandomDetune (lane); }

private:
    VoiceLanes& lanes;
    const int lane;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SurlaVoice)
};
