#include "engine/SurlaSynthesiser.h"

#include <algorithm>
#include <array>

juce::SynthesiserVoice* SurlaSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                           int midiChannel,
                                                           int midiNoteNumber) const
{
    jassert (voices.size() <= maxVoices);

    // Reuse the oldest notes first, and protect the lowest and highest notes that are still held
    // (sounding and not released), unless nothing else is left.
    std::array<juce::SynthesiserVoice*, maxVoices> candidates {};
    int numCandidates = 0;
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (numCandidates == maxVoices || ! voice->canPlaySound (soundToPlay))
            continue;

        candidates[(size_t) numCandidates++] = voice;

        if (! voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();
            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;
            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    if (numCandidates == 0)
        return juce::Synthesiser::findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber);

    const auto begin = candidates.begin();
    const auto end = begin + numCandidates;
    // Oldest first; an insertion sort, since the library's stable sort may take a buffer.
    for (auto it = begin + 1; it != end; ++it)
        for (auto j = it; j != begin && (*j)->wasStartedBefore (**(j - 1)); --j)
            std::iter_swap (j, j - 1);

    if (top == low)
        top = nullptr; // a single held note: only the lowest is protected

    const auto unprotected = [&] (const juce::SynthesiserVoice* v) { return v != low && v != top; };

    for (auto it = begin; it != end; ++it)
        if ((*it)->getCurrentlyPlayingNote() == midiNoteNumber)
            return *it;

    for (auto it = begin; it != end; ++it)
        if (unprotected (*it) && (*it)->isPlayingButReleased())
            return *it;

    for (auto it = begin; it != end; ++it)
        if (unprotected (*it) && ! (*it)->isKeyDown())
            return *it;

    for (auto it = begin; it != end; ++it)
        if (unprotected (*it))
            return *it;

    return top != nullptr ? top : low;
}
