#include "ui/TrackedText.h"

namespace
{
// Each character box is this much wider than its advance, so overhanging glyph edges survive.
constexpr float overhangAllowance = 4.0f;
} // namespace

float stringWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;

    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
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

    const auto glyphs = layoutTrackedText (text, area, font, justification, tracking);

    g.setColour (colour);
    g.setFont (font);

    for (const auto& glyph : glyphs)
        g.drawText (glyph.character,
                    juce::Rectangle<float> (glyph.x, area.getY(), glyph.width + overhangAllowance, area.getHeight()),
                    juce::Justification::centredLeft,
                    false);
}
