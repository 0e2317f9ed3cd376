// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"

/** Offline rendering as surla-render and the Python module both do it: the events placed on the
    render's sample clock, the sound set up, the processor readied as a host readies it, and the
    blocks played one after another through its ordinary prepareToPlay and processBlock. Sharing this
    is what makes the two give the same samples for the same sound, events and seed.

    Nothing here is global: each processor is driven by one thread at a time, and renders of
    different processors may run at once on different threads.
*/
namespace OfflineRender
{
constexpr int defaultSampleRate = 48000;
constexpr int minSampleRate = 8000, maxSampleRate = 384000;
constexpr int defaultBlockSize = 512;
constexpr int minBlockSize = 1, maxBlockSize = 8192;
constexpr juce::int64 defaultSeed = 1;

// Longer renders are almost certainly a damaged file or a typing slip; an hour of 24-bit stereo at
// the highest rate is already about 8 GB.
constexpr double maxRenderSeconds = 3600.0;

// Every render is stereo.
constexpr int numChannels = 2;

/** One MIDI event for the instrument, placed on the render's sample clock. */
struct TimedEvent
{
    juce::int64 samplePosition;
    juce::MidiMessage message;
};

/** What one render plays: the events on the render's sample clock, and how long it lasts. */
struct Phrase
{
    std::vector<TimedEvent> events;
    juce::int64 totalSamples = 0;
};

/** The sample of the render's clock on which a time in seconds falls: the nearest one. */
juce::int64 sampleAt (double seconds, double sampleRate);

/** Places the messages (time-stamped in seconds, finite and not negative, in playback order) on the
    sample clock. Leaves the phrase's length as it was.
*/
void place (const std::vector<juce::MidiMessage>& messages, double sampleRate, Phrase& phrase);

/** Fails, saying so, when a render of this many seconds would be longer than maxRenderSeconds:
    the one check of a render's length, for surla-render, the Python module and its datasets.
*/
juce::Result checkLength (double seconds);

/** Places the messages (at least one) and lets the phrase last `tailSeconds` after the last of them,
    as surla-render does; fails if the render would be longer than maxRenderSeconds.
*/
juce::Result schedule (const std::vector<juce::MidiMessage>& messages, double sampleRate, double tailSeconds,
                       Phrase& phrase);

/** Draws the randomizer's patch for `seed` from a generator of its own, so that the same seed gives
    the same patch whatever the processor's own seed; `out` and `sub` stay as they are.
*/
void drawRandomPatch (juce::AudioProcessorValueTreeState& state, juce::int64 seed);

/** How much of the readying a processor needs. */
enum class Preparation
{
    full, // prepareToPlay: a processor never readied, or readied with another seed, rate or block size
    keepResponse, // one readied last with the same seed, rate and block size: the reverb's response,
                  // which only those shape, is the one prepareToPlay would build again
};

/** What an offline render is played with besides its sound and events. */
struct Settings
{
    juce::int64 seed = defaultSeed;
    int sampleRate = defaultSampleRate;
    int blockSize = defaultBlockSize;
    bool exact = false; // the processor's exact mode: the whole output the same on every processor

    bool operator== (const Settings& other) const
    {
        return seed == other.seed && sampleRate == other.sampleRate && blockSize == other.blockSize &&
               exact == other.exact;
    }
};

/** Readies a processor whose sound is set for an offline render: its random sources seeded and its
    arithmetic chosen, then prepareToPlay (which builds the reverb's response) and reset (so that a
    processor that has played before starts as a new one would), then a silent pre-roll.
*/
void readyToPlay (SurlaAudioProcessor& processor, const Settings& settings,
                  Preparation preparation = Preparation::full);

/** The same with the arithmetic the processor is set to (setExactOutput). */
void readyToPlay (SurlaAudioProcessor& processor, juce::int64 seed, int sampleRate, int blockSize,
                  Preparation preparation = Preparation::full);

/** Plays a phrase through a readied processor block by block, each event at its own sample inside
    its block. The block's audio and MIDI storage is sized here once, so that playing allocates
    nothing. One thread at a time.
*/
class PhrasePlayer
{
public:
    PhrasePlayer (SurlaAudioProcessor& processor, const Phrase& phrase, int blockSize);

    /** Samples played so far. */
    juce::int64 getPosition() const noexcept { return position; }

    bool isFinished() const noexcept { return position >= phrase.totalSamples; }

    /** Plays the next block, blockSize samples or what is left of the phrase, and returns it. The
        buffer refers to the player's storage and holds its samples until the next call.
    */
    juce::AudioBuffer<float> renderNext();

private:
    SurlaAudioProcessor& processor;
    const Phrase& phrase;
    const int blockSize;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    size_t nextEvent = 0;

    JUCE_DECLARE_NON_COPYABLE (PhrasePlayer)
};
} // namespace OfflineRender
