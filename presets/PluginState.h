// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in state: the parameter tree as one XML document "PARAMS" with a "PARAM" child per
    parameter, inside the framework's binary envelope. Called from the message thread or a host
    thread; both directions go through the parameter state's own lock.
*/
namespace SurlaState
{
/** Writes every parameter's current plain value (and any unknown children last loaded). */
void save (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destData);

/** Loads a saved blob. Anything that is not a state document is ignored without a word.

    A document without a "sub" child predates that parameter and loads with it off. A value that is
    not one finite decimal number leaves its parameter where it was.
*/
void load (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes);

/** The state document of a blob, or of bare XML text; nullptr when it is neither. */
std::unique_ptr<juce::XmlElement> documentFrom (const void* data, int sizeInBytes);

/** Loads a state document that has already been unwrapped. */
void loadDocument (juce::AudioProcessorValueTreeState& state, const juce::XmlElement& document);
} // namespace SurlaState
