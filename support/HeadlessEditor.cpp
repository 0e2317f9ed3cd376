#include "engine/PluginProcessor.h"

// Tests and tools run the processor without its editor.
juce::AudioProcessorEditor* SurlaAudioProcessor::createEditor()
{
    return nullptr;
}
