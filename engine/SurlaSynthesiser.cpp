// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/SurlaSynthesiser.h"

#include <algorithm>
#include <array>

#include "engine/SurlaVoice.h"

SurlaSynthesiser::SurlaSynthesiser (ParamRefs& params, SharedLFOs& lfos)
    : lanes (params, lfos)
{
}

SurlaSynthesiser::~SurlaSynthesiser()
{
    clearVoices(); // the voices leave their lanes before the lanes go
}

void SurlaSynthesiser::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto numChannels = buffer.getNumChannels();
    if (numChannels == 0 || numSamples <= 0)
        return;

    // Every lane: one that no voice owns stays idle and is skipped.
    constexpr auto allLanes = (1u << maxVoiceLanes) - 1u;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    const auto ended = lanes.render (left, right, startSample, numSamples, allLanes);

    for (int lane = 0; lane < maxVoiceLanes; ++lane)
        if (((ended >> lane) & 1u) != 0 && lanes.owners[lane] != nullptr)
            lanes.owners[lane]->noteEnded();

    // Voices of other kinds render themselves.
    for (auto* voice : voices)
        if (std::find (std::begin (lanes.owners), std::end (lanes.owners), voice) == std::end (lanes.owners))
            voice->renderNextBlock (buffer, startSample, numSamples);
}

juce::SynthesiserVoice* SurlaSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                            int midiChannel, int midiNoteNumber) const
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
