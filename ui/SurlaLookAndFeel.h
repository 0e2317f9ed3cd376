// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's flat, light look: outlined or solid-ink buttons with tracked upper-case lettering,
    hairline sliders with a small round thumb, and the palette's colours. The editor owns one and
    installs it on itself before adding children. Message thread.
*/
class SurlaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SurlaLookAndFeel();
    ~SurlaLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool isHighlighted,
                               bool isDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;

    void drawLinearSlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float minSliderPos,
                           float maxSliderPos,
                           juce::Slider::SliderStyle style,
                           juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    juce::Font getLabelFont (juce::Label& label) override;
};
