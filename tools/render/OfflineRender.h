// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Levels.h"
#include "PendingWav.h"
#include "RenderOptions.h"
#include "engine/PluginProcessor.h"

/** One offline render of surla-render: the events placed on the render's sample clock, the processor
    readied as a host readies it, and the blocks played and written one after another. Everything
    runs on the main thread, through the processor's ordinary prepareToPlay and processBlock.
*/
namespace OfflineRender
{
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

/** Places the messages (time-stamped in seconds, in playback order, at least one) on the sample
    clock and adds the tail; fails if the render would be too long.
*/
juce::Result schedule (const std::vector<juce::MidiMessage>& messages, const RenderOptions::Options& options,
                       Phrase& phrase);

/** Says once, before anything is rendered, which --set values are out of range. */
void warnAboutClampedSettings (const std::vector<RenderOptions::Setting>& settings);

/** Readies the processor as a host readies it for an offline render: seed and sound first (factory
    patch, random patch, state, settings, each over the one before), then prepareToPlay, which
    builds the reverb's response, then a silent pre-roll.
*/
void prepare (SurlaAudioProcessor& processor, const RenderOptions::Options& options, std::optional<int> patch,
              const juce::XmlElement* stateDocument);

/** Plays the phrase through the processor block by block, each event at its own sample inside its
    block, and writes every block to the output. On failure the message says why, not what became
    of the file.
*/
juce::Result render (SurlaAudioProcessor& processor, const Phrase& phrase,
                     const RenderOptions::Options& options, bool showProgress, PendingWav& output,
                     Levels& levels);
} // namespace OfflineRender
