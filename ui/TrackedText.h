// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

/** Width of the text set on one line in the font: the union of its glyph boxes, whitespace
    included. Empty text measures 0.
*/
float stringWidth (const juce::Font& font, const juce::String& text);

/** Where drawTrackedText puts each code point: its string, left edge and measured advance. */
struct TrackedGlyph
{
    juce::String character;
    float x;
    float width;
};

/** The layout drawTrackedText draws, one entry per code point (empty for empty text). */
std::vector<TrackedGlyph> layoutTrackedText (const juce::String& text,
                                             juce::Rectangle<float> area,
                                             const juce::Font& font,
                                             juce::Justification justification,
                                             float tracking);

/** Draws the text on one line in the area with `tracking` x font height of extra space between
    characters. Each code point is measured and drawn on its own (no pair kerning); only the
    horizontal flags of the justification count (centred, else right, else left), and the text is
    never clipped or shortened. Empty text leaves the graphics context untouched.
*/
void drawTrackedText (juce::Graphics& g,
                      const juce::String& text,
                      juce::Rectangle<float> area,
                      const juce::Font& font,
                      juce::Colour colour,
                      juce::Justification justification,
                      float tracking);
