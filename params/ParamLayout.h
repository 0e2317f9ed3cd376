// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "params/ParamTable.h"

/** Builds the host-visible parameters from the table, with their ranges and value texts. */
namespace SurlaParam
{
/** One float parameter per table row, in table order, each with identifier version hint 1. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** A range from start to end (both above 0) whose proportion is logarithmic in the value. */
juce::NormalisableRange<float> makeLogRange (float start, float end);

/** The range a row's parameter gets: logarithmic for hertz and seconds rows, linear otherwise. */
juce::NormalisableRange<float> rangeFor (const Info& row);

/** The text a parameter of this format shows for the plain value (e.g. "3.8 kHz", "saw 40%"). */
juce::String valueToText (int format, float value);

/** Reads a value text of this format back into a plain value (unclamped).

    Units may be written with or without the space and in any letter case. A bare number is read
    in the format's display unit: percent for percent rows, Hz, seconds, cents, and for wave shapes
    a signed pulse amount (negative numbers are saw amounts). Text that holds no number gives
    `fallback`. Texts that sit on a unit boundary ("1000 ms", "1.0 kHz", "saw 0%") are read as a
    value that shows the same text again, so text to value to text is stable.
*/
float textToValue (int format, const juce::String& text, float fallback);

/** The plain value held within the parameter's range, as a host holds what it sends. */
float clampedValue (const juce::RangedAudioParameter& parameter, float plainValue);

/** Sets a parameter's plain value as a host's automation does: clamped into its range, normalised
    and sent through the parameter. False for an identifier the state has no parameter for.
    Message thread, or whichever thread owns the state.
*/
bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue);
} // namespace SurlaParam
