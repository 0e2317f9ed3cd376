// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/AboutButton.h"

#include "ui/Fonts.h"
#include "ui/MouseClick.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

// Draws a filled rounded box and its lettering from the public `text` and `colour`, which are read
// at paint time, so a later write to either shows only after a repaint.
AboutButton::AboutButton (juce::String buttonText, juce::Colour fillColour)
    : text (std::move (buttonText))
    , colour (fillColour)
{
}

void AboutButton::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (colour);
    g.fillRoundedRectangle (area, 3.0f);
    drawTrackedText (g, text, area, SurlaFonts::make (SurlaFonts::dmMonoRegular(), 17.0f), SurlaColour::bg,
                     juce::Justification::centred, 0.08f);
}

void AboutButton::mouseUp (const juce::MouseEvent& e)
{
    // `onClick` is tested first because calling an empty std::function throws.
    if (onClick && SurlaMouse::completesClick (*this, e))
        onClick();
}
