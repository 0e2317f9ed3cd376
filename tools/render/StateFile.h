// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

/** The state file --state names: a blob the plug-in saved, or its bare XML document. Main thread
    only, before the render starts.
*/
namespace StateFile
{
/** Reads the file's state document and checks it against the processor's parameter state; what the
    plug-in would ignore without a word is refused here.
*/
juce::Result read (const juce::File& file, const juce::AudioProcessorValueTreeState& state,
                   std::unique_ptr<juce::XmlElement>& document);
} // namespace StateFile
