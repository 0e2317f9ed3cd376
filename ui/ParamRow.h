// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "params/ParamTable.h"

/** One parameter on a parameter page: its name, a horizontal slider bound to the parameter
    through the framework's slider attachment, and the parameter's value text. The slider follows
    every change of the parameter (drags, double-click reset, host, patches, randomizer) and the
    value text follows the slider. A row whose identifier the state does not know has an unbound
    slider and no value text. Message thread.
*/
class ParamRow : public juce::Component
{
public:
    ParamRow (juce::AudioProcessorValueTreeState& state, const SurlaParam::Info& info);

    /** The label the row shows: the name in upper case, the oscillator letter dropped from the
        width, level and detune names.
    */
    static juce::String shownName (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Declared before the attachment, so the attachment detaches before the slider goes.
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::RangedAudioParameter* param = nullptr;
    juce::String name;      // as written in the table
    juce::String valueText; // the parameter's own value text
    juce::Rectangle<int> labelArea;
    juce::Rectangle<int> valueArea;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamRow)
};
