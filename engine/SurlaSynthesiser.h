#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The framework's synthesiser with a voice-stealing search that allocates nothing.

    The framework's own search empties its candidate list with a call that frees the storage and
    then refills it, one free and one allocation on the audio thread for every stolen note. This
    search keeps its candidates in a fixed array and picks the same voice by the same rules.
*/
class SurlaSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int maxVoices = 16;

protected:
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                              int midiChannel,
                                              int midiNoteNumber) const override;
};
