// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/SidebarBlurb.h"

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
// Each line is vertically centred in a box taller than the line pitch, so the boxes overlap.
constexpr float linePitch = 18.0f;
constexpr float lineBoxHeight = 26.0f;
} // namespace

void SidebarBlurb::paint (juce::Graphics& g)
{
    const auto font = SurlaFonts::make (SurlaFonts::dmMonoLight(), 20.0f);
    const char* const lines[] { "WIDE EXPRESSIVE", "DREAM SYNTH" };
    for (int k = 0; k < 2; ++k)
        drawTrackedText (g, lines[k], { 0.0f, linePitch * (float) k, (float) getWidth(), lineBoxHeight },
                         font, SurlaColour::inkStrong, juce::Justification::centredLeft, 0.15f);
}
