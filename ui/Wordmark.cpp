// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/Wordmark.h"

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

void Wordmark::paint (juce::Graphics& g)
{
    // Only the left part of topLeft counts here, since drawTrackedText ignores vertical flags;
    // narrower bounds never shorten or shrink the lettering.
    drawTrackedText (g, "SURLA", getLocalBounds().toFloat(),
                     SurlaFonts::make (SurlaFonts::barlowLight(), 33.0f), SurlaColour::pureBlack,
                     juce::Justification::topLeft, 0.43f);
}
