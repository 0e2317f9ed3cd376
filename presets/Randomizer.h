// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "presets/FactoryPresets.h"

namespace SurlaPresets
{
/** Draws a random but playable patch from `random`: 29 parameters from ranges narrower than their
    own, the colour effects (ring, noise, bit, flutter) mostly off. `out` and `sub` are not drawn.
*/
Preset drawRandom (juce::Random& random);

/** Draws a patch and writes it like a factory patch, leaving `out` and `sub` as they are.
    Message thread (the editor's randomize button, which passes the processor's own generator).
*/
void randomize (juce::AudioProcessorValueTreeState& state, juce::Random& random);
} // namespace SurlaPresets
