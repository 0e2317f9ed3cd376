#include "ui/PluginEditor.h"

SurlaAudioProcessorEditor::SurlaAudioProcessorEditor (SurlaAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (kWidth, kHeight);
}

void SurlaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff4f2ee));
    g.setColour (juce::Colour (0xff1a1a1a));
    g.setFont (juce::FontOptions (28.0f));
    g.drawText ("SURLA", getLocalBounds(), juce::Justification::centred);
}

// The processor creates its editor here, so the core library holds no editor code.
juce::AudioProcessorEditor* SurlaAudioProcessor::createEditor()
{
    return new SurlaAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SurlaAudioProcessor();
}
