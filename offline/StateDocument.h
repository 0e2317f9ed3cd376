// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

/** A saved state handed to an offline render: a blob the plug-in saved, or its bare XML document.
    The plug-in ignores what is not its state without a word; a render refuses it with a reason.
    Plain functions, called before the render starts on whichever thread prepares it.
*/
namespace StateDocument
{
/** Reads the state document from the bytes and checks it against the processor's parameter state.
    `name` is how messages refer to the bytes ("state.bin", "the state").
*/
juce::Result read (const void* data, size_t sizeInBytes, const juce::String& name,
                   const juce::AudioProcessorValueTreeState& state,
                   std::unique_ptr<juce::XmlElement>& document);
} // namespace StateDocument
