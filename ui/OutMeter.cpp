// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/OutMeter.h"

#include "ui/SurlaColour.h"

namespace
{
constexpr int numBars = 5;
constexpr float barGap = 3.0f;

// The same scaling and curve as the activity bar, so the two agree on what is loud.
constexpr float levelScale = 2.2f;
constexpr float levelCurve = 0.6f;
} // namespace

void OutMeter::paint (juce::Graphics& g)
{
    const auto v = levelScale * level;
    const auto lit =
        v < 0.0f ? 0 : juce::roundToInt ((float) numBars * std::pow (juce::jmin (v, 1.0f), levelCurve));

    const auto barWidth = ((float) getWidth() - barGap * (numBars - 1)) / (float) numBars;
    for (int k = 0; k < numBars; ++k)
    {
        g.setColour (lit > k ? SurlaColour::ink : SurlaColour::line);
        g.fillRect (
            juce::Rectangle<float> ((float) k * (barWidth + barGap), 0.0f, barWidth, (float) getHeight()));
    }
}
