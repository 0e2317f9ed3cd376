// SPDX-License-Identifier: AGPL-3.0-or-later
#include "offline/OfflineRender.h"

#include <algorithm>
#include <cmath>

#include "presets/Randomizer.h"

namespace
{
// A live instrument has been running for a while before its first note. This much silence is
// rendered and dropped first so that the bus gains finish their glide from their start-up values
// (50 ms) and the render opens as a player would hear it.
constexpr double preRollSeconds = 0.1;

// What one event takes in a MIDI buffer besides its bytes: its sample position and its size.
constexpr size_t midiEventOverhead = sizeof (juce::int32) + sizeof (juce::uint16);

/** The most bytes the events of any one block of the phrase take in a MIDI buffer. */
size_t largestBlockOfEvents (const OfflineRender::Phrase& phrase, int blockSize)
{
    size_t largest = 0, current = 0;
    juce::int64 currentBlock = -1;
    for (const auto& event : phrase.events)
    {
        const auto block = event.samplePosition / blockSize;
        if (block != currentBlock)
        {
            currentBlock = block;
            current = 0;
        }

        current += midiEventOverhead + (size_t) event.message.getRawDataSize();
        largest = std::max (largest, current);
    }
    return largest;
}
} // namespace

namespace OfflineRender
{
juce::int64 sampleAt (double seconds, double sampleRate)
{
    return std::llround (seconds * sampleRate);
}

void place (const std::vector<juce::MidiMessage>& messages, double sampleRate, Phrase& phrase)
{
    phrase.events.clear();
    phrase.events.reserve (messages.size());
    for (const auto& message : messages)
        phrase.events.push_back ({ sampleAt (message.getTimeStamp(), sampleRate), message });
}

juce::Result checkLength (double seconds)
{
    if (seconds > maxRenderSeconds)
        return juce::Result::fail ("the render would last " + juce::String (seconds, 1) +
                                   " s, more than the limit of " + juce::String ((int) maxRenderSeconds) +
                                   " s");
    return juce::Result::ok();
}

juce::Result schedule (const std::vector<juce::MidiMessage>& messages, double sampleRate, double tailSeconds,
                       Phrase& phrase)
{
    jassert (! messages.empty());
    const auto lastEventSeconds = messages.back().getTimeStamp();
    if (const auto checked = checkLength (lastEventSeconds + tailSeconds); checked.failed())
        return checked;

    place (messages, sampleRate, phrase);

    // The last event falls inside the render even with no tail.
    phrase.totalSamples = std::max (sampleAt (lastEventSeconds + tailSeconds, sampleRate),
                                    phrase.events.back().samplePosition + 1);
    return juce::Result::ok();
}

void drawRandomPatch (juce::AudioProcessorValueTreeState& state, juce::int64 seed)
{
    juce::Random random (seed);
    SurlaPresets::randomize (state, random);
}

void readyToPlay (SurlaAudioProcessor& processor, juce::int64 seed, int sampleRate, int blockSize,
                  Preparation preparation)
{
    readyToPlay (processor, Settings { seed, sampleRate, blockSize, processor.isExactOutput() }, preparation);
}

void readyToPlay (SurlaAudioProcessor& processor, const Settings& settings, Preparation preparation)
{
    const auto [seed, sampleRate, blockSize, exact] = settings;
    processor.setRandomSeed (seed);
    if (preparation == Preparation::full)
    {
        processor.setExactOutput (exact);
        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails ((double) sampleRate, blockSize);
        processor.prepareToPlay ((double) sampleRate, blockSize);
    }
    processor.reset();

    // The same number of samples whatever the block size, so that the slow modulators stand at the
    // same phase when the render begins.
    const auto preRollSamples = (int) sampleAt (preRollSeconds, sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer noMidi;
    for (int done = 0; done < preRollSamples; done += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels,
                                        std::min (blockSize, preRollSamples - done));
        processor.processBlock (block, noMidi);
    }
}

PhrasePlayer::PhrasePlayer (SurlaAudioProcessor& processorToPlay, const Phrase& phraseToPlay,
                            int samplesPerBlock)
    : processor (processorToPlay)
    , phrase (phraseToPlay)
    , blockSize (samplesPerBlock)
    , storage (numChannels, samplesPerBlock)
{
    midi.ensureSize (largestBlockOfEvents (phrase, blockSize));
}

juce::AudioBuffer<float> PhrasePlayer::renderNext()
{
    const auto numSamples = (int) std::min<juce::int64> (blockSize, phrase.totalSamples - position);

    midi.clear();
    const auto& events = phrase.events;
    for (; nextEvent < events.size() && events[nextEvent].samplePosition < position + numSamples; ++nextEvent)
        midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].samplePosition - position));

    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, numSamples);
    processor.processBlock (block, midi);
    position += numSamples;
    return block;
}
} // namespace OfflineRender
