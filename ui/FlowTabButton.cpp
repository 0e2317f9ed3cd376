// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/FlowTabButton.h"

#include <cmath>

#include "ui/Fonts.h"
#include "ui/MouseClick.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
constexpr float tabTextHeight = 21.0f;
constexpr float tabTracking = 0.1f;
constexpr int tabMargin = 10;
const juce::Colour unselectedText { 0xff999999 };

// Measuring and painting both take their font from here, so preferredWidth() stays in step with
// what paint() draws.
juce::Font tabFont() { return SurlaFonts::make (SurlaFonts::dmMonoLight(), tabTextHeight); }
} // namespace

int FlowTabButton::preferredWidth() const
{
    const auto font = tabFont();
    // Tracking adds a tenth of the font height per character: 2.1 pixels at height 21, so a
    // six-letter name needs 12.6 more than its plain width. The sum is rounded up before the
    // margin is added, so no fraction of a pixel is lost.
    return (int) std::ceil (stringWidth (font, text) + tabTracking * font.getHeight() * (float) text.length()) + tabMargin;
}

void FlowTabButton::mouseUp (const juce::MouseEvent& e)
{
    if (onClick && SurlaMouse::completesClick (*this, e))
        onClick();
}

void FlowTabButton::paint (juce::Graphics& g)
{
    drawTrackedText (g,
                     text,
                     getLocalBounds().toFloat(),
                     tabFont(),
                     selected ? SurlaColour::ink : unselectedText,
                     juce::Justification::centredLeft,
                     tabTracking);
}
