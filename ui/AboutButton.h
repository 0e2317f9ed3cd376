// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

/** A filled pill with centred lettering; the sidebar's about link and randomize button.
    A left-button click released over it runs `onClick`; there is no hover or pressed look.
    Message thread.
*/
class AboutButton : public juce::Component
{
public:
    AboutButton (juce::String buttonText, juce::Colour fillColour);

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;
    juce::String text;
    juce::Colour colour; // the fill; the lettering is always the page colour
};
