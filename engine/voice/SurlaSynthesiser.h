// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/voice/SurlaVoice.h"
#include "engine/voice/VoiceLanes.h"

/** The framework's synthesiser with the instrument's eight voices, rendered side by side, and a
    voice-stealing search that allocates nothing.

    Voice k is a handle on lane k of this synthesiser's lanes, and every sub-block between MIDI
    events renders all lanes at once. The framework's own stealing search empties its candidate list
    with a call that frees the storage and then refills it, one free and one allocation on the audio
    thread for every stolen note; this search keeps its candidates in a fixed array and picks the
    same voice by the same rules.
*/
class SurlaSynthesiser : public juce::Synthesiser
{
public:
    /** The voices and the one sound, reading these parameters and shared modulators, which outlive
        the synthesiser. */
    SurlaSynthesiser (const ParamRefs& params, const SharedLFOs& lfos);

    /** Sample-rate set-up: the framework's, and the lanes' (no cut-off fade carries over). */
    void prepare (double newSampleRate);

    /** Every voice cut without a fade, every pedal up, the next note in the first stereo slot. No
        allocation. */
    void reset();

    /** The voices' state. */
    VoiceLanes& getLanes() noexcept { return lanes; }

    /** The voice in this lane, 0 .. numVoices - 1: for readings from any thread. */
    const SurlaVoice& getLaneVoice (int lane) const noexcept { return *laneVoices[lane]; }

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

private:
    VoiceLanes lanes;
    SurlaVoice* laneVoices[numVoices] {}; // owned by the framework's voice list
};
