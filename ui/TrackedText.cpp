// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/TrackedText.h"

#include <string>
#include <unordered_map>

namespace
{
// Each character box is this much wider than its advance, so overhanging glyph edges survive.
constexpr float overhangAllowance = 4.0f;

// Shaping text is the dear part of painting it (every shaping asks the C library for the locale),
// and the editor sets the same few hundred strings in the same places on every paint. Widths and
// whole tracked layouts are therefore kept, per thread, under a key that names everything they
// depend on. A cache that grows past its bound (text that keeps changing) simply starts again.
constexpr size_t widthCacheLimit = 4096;
constexpr size_t layoutCacheLimit = 1024;

std::string fontKey (const juce::Font& font)
{
    return (font.getTypefaceName() + "|" + font.getTypefaceStyle() + "|" + juce::String (font.getStyleFlags())
            + "|" + juce::String (font.getHeight()) + "|" + juce::String (font.getHorizontalScale()) + "|"
            + juce::String (font.getExtraKerningFactor()))
        .toStdString();
}

template <typename Map>
void keepBounded (Map& map, size_t limit)
{
    if (map.size() >= limit)
        map.clear();
}

float measure (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

float stringWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;

    thread_local std::unordered_map<std::string, float> widths;
    auto key = fontKey (font) + "|" + text.toStdString();
    if (const auto found = widths.find (key); found != widths.end())
        return found->second;

    keepBounded (widths, widthCacheLimit);
    const auto width = measure (font, text);
    widths.emplace (std::move (key), width);
    return width;
}

std::vector<TrackedGlyph> layoutTrackedText (const juce::String& text,
                                             juce::Rectangle<float> area,
                                             const juce::Font& font,
                                             juce::Justification justification,
                                             float tracking)
{
    std::vector<TrackedGlyph> glyphs;
    if (text.isEmpty())
        return glyphs;

    // Measured one code point at a time, so there is no pair kerning: advance plus gap.
    const auto gap = tracking * font.getHeight();
    float total = 0.0f;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto character = juce::String::charToString (p.getAndAdvance());
        const auto width = stringWidth (font, character);
        glyphs.push_back ({ character, 0.0f, width });
        total += width;
    }
    total += gap * (float) (glyphs.size() - 1);

    auto x = area.getX();
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x += (area.getWidth() - total) * 0.5f;
    else if (justification.testFlags (juce::Justification::right))
        x += area.getWidth() - total;

    for (auto& glyph : glyphs)
    {
        glyph.x = x;
        x += glyph.width + gap;
    }
    return glyphs;
}

void drawTrackedText (juce::Graphics& g,
                      const juce::String& text,
                      juce::Rectangle<float> area,
                      const juce::Font& font,
                      juce::Colour colour,
                      juce::Justification justification,
                      float tracking)
{
    if (text.isEmpty())
        return;

    // Each code point is set as the framework sets text in a box (left-aligned, centred
    // vertically) at its tracked place; the pieces are joined into one arrangement and kept.
    thread_local std::unordered_map<std::string, juce::GlyphArrangement> layouts;
    auto key = fontKey (font) + "|" + text.toStdString() + "|" + area.toString().toStdString() + "|"
               + std::to_string (justification.getFlags()) + "|" + std::to_string (tracking);

    auto found = layouts.find (key);
    if (found == layouts.end())
    {
        juce::GlyphArrangement joined;
        for (const auto& glyph : layoutTrackedText (text, area, font, justification, tracking))
        {
            const auto boxWidth = glyph.width + overhangAllowance;
            juce::GlyphArrangement piece;
            piece.addCurtailedLineOfText (font, glyph.character, 0.0f, 0.0f, boxWidth, false);
            piece.justifyGlyphs (0, piece.getNumGlyphs(), 0.0f, 0.0f, boxWidth, area.getHeight(),
                                 juce::Justification::centredLeft);
            piece.moveRangeOfGlyphs (0, -1, glyph.x, area.getY());
            joined.addGlyphArrangement (piece);
        }

        keepBounded (layouts, layoutCacheLimit);
        found = layouts.emplace (std::move (key), std::move (joined)).first;
    }

    g.setColour (colour);
    g.setFont (font);
    found->second.draw (g);
}
