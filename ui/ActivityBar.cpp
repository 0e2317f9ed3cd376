// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/ActivityBar.h"

#include "ui/SurlaColour.h"

namespace
{
constexpr float columnPitch = 8.25f;
constexpr float squareSide = 5.25f;
constexpr float rowTops[] { 0.0f, 8.25f, 16.5f };

// The peak is scaled so that about -7 dB fills the bar, and bent by a 0.6 power so that quiet
// signals still light a few columns.
constexpr float levelScale = 2.2f;
constexpr float levelCurve = 0.6f;

// Lit columns take their colour from where they sit along the bar: dark, then green, then red.
const juce::Colour lowColour { 0xff2a2a26 };
const juce::Colour midColour { 0xff4a8a52 };
const juce::Colour highColour { 0xffb5432f };
constexpr float midFrom = 0.35f;
constexpr float highFrom = 0.8f;
constexpr juce::uint8 unlitAlpha = 0x66;

void fillColumn (juce::Graphics& g, float x, juce::Colour colour)
{
    g.setColour (colour);
    for (const auto y : rowTops)
        g.fillRect (juce::Rectangle<float> (x, y, squareSide, squareSide));
}
} // namespace

void ActivityBar::paint (juce::Graphics& g)
{
    const auto n = (int) (((float) getWidth() + 3.0f) / columnPitch);
    const auto m = juce::jmax (n, 1);

    const auto v = levelScale * level;
    const auto p = v < 0.0f ? 0.0f : std::pow (juce::jmin (v, 1.0f), levelCurve);
    const auto lit = juce::roundToInt (p * (float) m);

    const auto unlit = SurlaColour::line.withAlpha (unlitAlpha);

    if (n < 2)
    {
        fillColumn (g, 0.0f, lit > 0 ? lowColour : unlit);
        return;
    }

    for (int k = 0; k < n; ++k)
    {
        const auto f = (float) k / (float) (n - 1);
        const auto colour = k >= lit       ? unlit
                            : f < midFrom  ? lowColour
                            : f < highFrom ? midColour
                                           : highColour;
        fillColumn (g, columnPitch * (float) k, colour);
    }
}
