// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/PluginEditor.h"

// The processor creates its editor here, so the core library holds no editor code; the plug-in
// and the snapshot tool link this file, the tests their own headless version.
juce::AudioProcessorEditor* SurlaAudioProcessor::createEditor()
{
    return new SurlaAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SurlaAudioProcessor();
}
