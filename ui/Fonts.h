// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The four embedded typefaces, parsed once per process on first use and shared by all editors.
    Message thread.
*/
namespace SurlaFonts
{
juce::Typeface::Ptr dmMonoLight();
juce::Typeface::Ptr dmMonoRegular();
juce::Typeface::Ptr barlowLight();
juce::Typeface::Ptr barlowThin();

/** A plain font of the typeface whose height is `height` pixels. */
juce::Font make (juce::Typeface::Ptr typeface, float height);
} // namespace SurlaFonts
