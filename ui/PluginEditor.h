#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"

/** The editor window's content, 1140 x 661. Created by the processor on the message thread. */
class SurlaAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kWidth = 1140;
    static constexpr int kHeight = 661;

    explicit SurlaAudioProcessorEditor (SurlaAudioProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    SurlaAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SurlaAudioProcessorEditor)
};
