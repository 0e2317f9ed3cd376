// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** The factory patches and the randomizer. They own nothing: they write plain values into a
    processor's parameter state, on the message thread.
*/
namespace SurlaPresets
{
/** Plain values by parameter identifier, in ascending identifier order. */
using Preset = std::map<juce::String, float>;

/** The nineteen factory patches, built on first use. */
const std::vector<Preset>& factory();

/** Their names; name i belongs to patch i. */
const std::vector<juce::String>& factoryNames();

/** The factory patch called `name`, in any letter case, with dashes for spaces if wished. */
std::optional<int> findPatch (const juce::String& name);

/** The name of factory patch `index` with dashes for spaces ("Short-Pizz"), as file names and
    command lines spell it best.
*/
juce::String dashedName (int index);

/** Turns the sub-oscillator off, then writes patch `index` in ascending identifier order.
    An index outside the bank does nothing.
*/
void apply (juce::AudioProcessorValueTreeState& state, int index);

/** Writes each value of the preset, in its order, through its parameter (unknown ids skipped). */
void write (juce::AudioProcessorValueTreeState& state, const Preset& preset);
} // namespace SurlaPresets
