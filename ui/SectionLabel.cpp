// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/SectionLabel.h"

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
constexpr float headingHeight = 20.0f;
constexpr int spaceBelow = 9; // blank strip under the letters, inside the heading's own box
} // namespace

// Upper-cased once here; a string later assigned to `text` is drawn as it stands.
SectionLabel::SectionLabel (const juce::String& heading)
    : text (heading.toUpperCase())
{
}

void SectionLabel::paint (juce::Graphics& g)
{
    // A box 30 pixels high centres its letters in the top 21; one of 9 or less gives an empty
    // area, never a negative height.
    const juce::Rectangle<int> area (0, 0, getWidth(), juce::jmax (getHeight() - spaceBelow, 0));
    drawTrackedText (g, text, area.toFloat(), SurlaFonts::make (SurlaFonts::dmMonoLight(), headingHeight),
                     SurlaColour::inkMid, juce::Justification::centredLeft, tracking);
}
