// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>

#include "Levels.h"
#include "PendingWav.h"
#include "RenderOptions.h"
#include "engine/PluginProcessor.h"
#include "offline/OfflineRender.h"

/** One render of surla-render, from its command line to its file: the sound set up as the options
    say, then the phrase played through offline/OfflineRender and written block by block. Everything
    runs on the main thread.
*/
namespace RenderJob
{
/** Says once, before anything is rendered, which --set values are out of range. */
void warnAboutClampedSettings (const std::vector<RenderOptions::Setting>& settings);

/** Sets the sound up (factory patch, random patch, state, settings, each over the one before) and
    readies the processor for the render.
*/
void prepare (SurlaAudioProcessor& processor, const RenderOptions::Options& options, std::optional<int> patch,
              const juce::XmlElement* stateDocument);

/** Plays the phrase through the readied processor and writes every block to the output. On failure
    the message says why, not what became of the file.
*/
juce::Result render (SurlaAudioProcessor& processor, const OfflineRender::Phrase& phrase,
                     const RenderOptions::Options& options, bool showProgress, PendingWav& output,
                     Levels& levels);
} // namespace RenderJob
