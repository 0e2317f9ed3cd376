// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/voice/SurlaSynthesiser.h"

#include <algorithm>
#include <array>

// Connects the framework's voice list to the lanes: notes start and stop through each voice, one
// render call covers every lane, and the mask it returns says which voices to free. When a note
// needs a voice that is taken, the stealing search sorts the candidates by age in a fixed array
// and tries successively looser rules on them.
SurlaSynthesiser::SurlaSynthesiser (const ParamRefs& params, const SharedLFOs& lfos)
    : lanes (params, lfos)
{
    // Voice k must sit on lane k, because renderVoices uses the lane's bit number as the index
    // into laneVoices.
    for (int lane = 0; lane < numVoices; ++lane)
        laneVoices[lane] = static_cast<SurlaVoice*> (addVoice (new SurlaVoice (lanes, lane)));
    addSound (new SurlaSound());
}

void SurlaSynthesiser::prepare (double newSampleRate)
{
    setCurrentPlaybackSampleRate (newSampleRate);
    lanes.prepare (newSampleRate);
}

void SurlaSynthesiser::reset()
{
    // Cutting comes first, since each cut voice starts a fade in its lane; resetting the lanes
    // earlier would leave those fades running.
    allNotesOff (0, false); // every voice cut, every sustain pedal up
    lanes.reset();          // and no cut-off fade left running
}

void SurlaSynthesiser::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto numChannels = buffer.getNumChannels();
    if (numChannels == 0 || numSamples <= 0)
        return;

    constexpr auto allLanes = (1u << numVoices) - 1u;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    const auto ended = lanes.render (left, right, startSample, numSamples, allLanes);

    // Bit k stands for voice k: a result of 5 (binary 101) frees voices 0 and 2.
    for (int lane = 0; lane < numVoices; ++lane)
        if (((ended >> lane) & 1u) != 0)
            laneVoices[lane]->noteEnded();
}

juce::SynthesiserVoice* SurlaSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                            int midiChannel, int midiNoteNumber) const
{
    jassert (voices.size() <= numVoices);

    // Reuse the oldest notes first, and protect the lowest and highest notes that are still held
    // (sounding and not released), unless nothing else is left.
    std::array<juce::SynthesiserVoice*, numVoices> candidates {};
    int numCandidates = 0;
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (numCandidates == numVoices || ! voice->canPlaySound (soundToPlay))
            continue;

        candidates[(size_t) numCandidates++] = voice;

        // A note whose key is up but which a pedal still holds counts as held here, so it can be
        // protected too.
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

    // The same note is taken first, even when it is the protected lowest or highest one.
    for (auto it = begin; it != end; ++it)
        if ((*it)->getCurrentlyPlayingNote() == midiNoteNumber)
            return *it;

    for (auto it = begin; it != end; ++it)
        if (unprotected (*it) && (*it)->isPlayingButReleased())
            return *it;

    // Next come notes with their key up that only a pedal sustains.
    for (auto it = begin; it != end; ++it)
        if (unprotected (*it) && ! (*it)->isKeyDown())
            return *it;

    for (auto it = begin; it != end; ++it)
        if (unprotected (*it))
            return *it;

    // Only protected voices remain, so low is set; the highest goes first and the lowest note is
    // kept longest.
    return top != nullptr ? top : low;
}
