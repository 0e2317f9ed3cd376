// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/VoiceLanes.h"

/** The framework's synthesiser, with its voices rendered side by side and a voice-stealing search
    that allocates nothing.

    The voices keep their running state in this synthesiser's lanes (one lane each), and every
    sub-block between MIDI events renders all of them at once. The framework's own stealing search
    empties its candidate list with a call that frees the storage and then refills it, one free and
    one allocation on the audio thread for every stolen note; this search keeps its candidates in a
    fixed array and picks the same voice by the same rules.
*/
class SurlaSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int maxVoices = 16;

    SurlaSynthesiser (ParamRefs& params, SharedLFOs& lfos);
    ~SurlaSynthesiser() override;

    /** The voices' state; each SurlaVoice added to this synthesiser owns one lane. */
    VoiceLanes& getLanes() noexcept { return lanes; }

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

private:
    VoiceLanes lanes;
};
