// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/StatReadout.h"

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

// Paints a label and a value into the same full-size rectangle, pushed to opposite edges, so only
// the widget's width keeps them apart. Whoever changes `value` must also call repaint().
StatReadout::StatReadout (juce::String labelText, juce::String valueText)
    : label (std::move (labelText))
    , value (std::move (valueText))
{
}

void StatReadout::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    drawTrackedText (g, label, area, SurlaFonts::make (SurlaFonts::dmMonoLight(), 12.0f), SurlaColour::inkDim,
                     juce::Justification::centredLeft, 0.15f);
    // The editor's OUT readout starts with no value and shows its label alone.
    if (value.isNotEmpty())
        drawTrackedText (g, value, area, SurlaFonts::make (SurlaFonts::dmMonoRegular(), 13.0f),
                         SurlaColour::ink, juce::Justification::centredRight, 0.02f);
}
