// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/PluginProcessor.h"

// Tests and tools run the processor without its editor.
juce::AudioProcessorEditor* SurlaAudioProcessor::createEditor()
{
    return nullptr;
}
