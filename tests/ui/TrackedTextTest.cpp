// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
// Checks the embedded fonts and the tracked text routines that measure, lay out and draw. Most
// tests work on the glyph boxes from layoutTrackedText, whose x and width are enough to verify
// gaps, alignment and overhang without painting. The last one draws into an image and confirms
// that the ink falls in the boxes the layout gives for the same arguments. The shared 20-pixel
// font turns tracking, a fraction of the font height, into round gaps.
juce::Font labelFont() { return SurlaFonts::make (SurlaFonts::dmMonoLight(), 20.0f); }
} // namespace

TEST (Fonts, EmbeddedTypefacesLoadOnceWithTheirFamilies)
{
    // Holds the accessors themselves, not their results, so that each can be called twice.
    const std::pair<juce::Typeface::Ptr (*)(), const char*> faces[] { { SurlaFonts::dmMonoLight, "DM Mono" },
                                                                      { SurlaFonts::dmMonoRegular, "DM Mono" },
                                                                      { SurlaFonts::barlowLight, "Barlow" },
                                                                      { SurlaFonts::barlowThin, "Barlow" } };
    for (const auto& [accessor, family] : faces)
    {
        // Keeping this reference alive makes the address comparison below meaningful: a freed
        // typeface's address could be used again by a new one.
        const auto typeface = accessor();
        ASSERT_NE (typeface, nullptr);
        EXPECT_TRUE (typeface->getName().startsWith (family)) << typeface->getName();
        EXPECT_EQ (accessor().get(), typeface.get()); // the same shared typeface every time
    }

    EXPECT_FLOAT_EQ (SurlaFonts::make (SurlaFonts::dmMonoLight(), 21.0f).getHeight(), 21.0f);
}

TEST (TrackedText, MeasuresEmptyTextAsZeroAndMonospacedCharactersAlike)
{
    const auto font = labelFont();
    EXPECT_EQ (stringWidth (font, {}), 0.0f);
    const auto m = stringWidth (font, "M");
    EXPECT_GT (m, 5.0f);
    EXPECT_NEAR (stringWidth (font, "i"), m, 0.01f); // a monospaced face
    EXPECT_NEAR (stringWidth (font, "MMMM"), 4.0f * m, 0.05f);
}

TEST (TrackedText, PutsOneGapBetweenNeighboursAndNoneAfterTheLast)
{
    const auto font = labelFont();
    const juce::Rectangle<float> area (10.0f, 0.0f, 400.0f, 30.0f);
    // 0.25 x 20 gives a gap of 5 pixels.
    const auto gap = 0.25f * font.getHeight();

    // Empty text yields no glyphs, so callers must not take front() or back() of the result
    // unchecked.
    EXPECT_TRUE (layoutTrackedText ({}, area, font, juce::Justification::left, 0.25f).empty());

    const auto one = layoutTrackedText ("A", area, font, juce::Justification::centred, 0.25f);
    ASSERT_EQ (one.size(), 1u);
    // A gap counted after the single character would move it 2.5 pixels to the left.
    EXPECT_NEAR (one[0].x, 10.0f + (400.0f - one[0].width) * 0.5f, 1.0e-3f); // no gap with one character

    const auto word = layoutTrackedText ("SURLA", area, font, juce::Justification::left, 0.25f);
    ASSERT_EQ (word.size(), 5u);
    EXPECT_FLOAT_EQ (word[0].x, 10.0f);
    // From start to start is the earlier glyph's width plus one gap.
    for (size_t i = 1; i < word.size(); ++i)
        EXPECT_NEAR (word[i].x - word[i - 1].x, word[i - 1].width + gap, 1.0e-3f) << i;
}

TEST (TrackedText, AlignsByTheHorizontalFlagsOnly)
{
    const auto font = labelFont();
    const juce::Rectangle<float> area (20.0f, 5.0f, 300.0f, 30.0f);

    struct Case
    {
        juce::Justification justification;
        const char* name;
    };
    // The three differ in their vertical flags only, and all must end at the same right edge.
    for (const auto& c : { Case { juce::Justification::centredRight, "centred right" },
                           Case { juce::Justification::topRight, "top right" },
                           Case { juce::Justification::bottomRight, "bottom right" } })
    {
        const auto glyphs = layoutTrackedText ("VALUE", area, font, c.justification, 0.12f);
        EXPECT_NEAR (glyphs.back().x + glyphs.back().width, area.getRight(), 1.0e-3f) << c.name;
    }

    // Carries both the right and the centre flag, to settle which takes precedence.
    const auto centred = layoutTrackedText ("VALUE", area, font, juce::Justification::centredRight | juce::Justification::horizontallyCentred, 0.12f);
    const auto left = layoutTrackedText ("VALUE", area, font, juce::Justification::centredLeft, 0.12f);
    // Measured from the first box's start to the last one's end, so it holds four gaps for five
    // letters.
    const auto total = centred.back().x + centred.back().width - centred.front().x;
    EXPECT_NEAR (centred.front().x, area.getX() + (area.getWidth() - total) * 0.5f, 1.0e-3f); // centring wins
    EXPECT_FLOAT_EQ (left.front().x, area.getX());

    // Too wide for the area: nothing is clipped; centred text overhangs both sides equally.
    const juce::Rectangle<float> narrow (100.0f, 0.0f, 20.0f, 30.0f);
    const auto wide = layoutTrackedText ("OVERHANG", narrow, font, juce::Justification::centred, 0.12f);
    EXPECT_EQ (wide.size(), 8u);
    // Left overhang against right overhang; both are positive when the text sticks out on both
    // sides.
    EXPECT_NEAR (narrow.getX() - wide.front().x, wide.back().x + wide.back().width - narrow.getRight(), 1.0e-3f);
}

TEST (TrackedText, SplitsByCodePointNotByByte)
{
    const auto glyphs = layoutTrackedText (juce::String::fromUTF8 ("ABOUT \xe2\x86\x92"), { 0, 0, 300, 30 }, labelFont(),
                                           juce::Justification::left, 0.1f);
    // Five letters, a space and an arrow make 7 glyphs, though the arrow alone takes three bytes
    // and the string nine.
    ASSERT_EQ (glyphs.size(), 7u);
    EXPECT_EQ (glyphs.back().character, juce::String::fromUTF8 ("\xe2\x86\x92"));
    // The space keeps a glyph of its own, so indices match character positions.
    EXPECT_EQ (glyphs[5].character, " ");
}

TEST (TrackedText, DrawsInkWhereTheLayoutSaysAndEmptyTextTouchesNothing)
{
    // Created cleared, so any pixel with alpha above 0 has been drawn here.
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    juce::Graphics g (image);

    // Empty text leaves the context's colour alone: the fill afterwards is still red.
    g.setColour (juce::Colours::red);
    drawTrackedText (g, {}, { 0, 0, 200, 40 }, labelFont(), SurlaColour::accent, juce::Justification::left, 0.1f);
    // This pixel stays in the image, but the column scans below start at x 20 or later and do not
    // meet it.
    g.fillRect (0, 0, 1, 1);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::red);

    const juce::Rectangle<float> area (20.0f, 0.0f, 160.0f, 40.0f);
    // Tracking 1.0 makes the gap as wide as the font is high, 20 pixels.
    drawTrackedText (g, "II", area, labelFont(), SurlaColour::ink, juce::Justification::left, 1.0f);
    const auto layout = layoutTrackedText ("II", area, labelFont(), juce::Justification::left, 1.0f);

    // Ink of each "I" lies inside its own box, and nothing lies in the 20-pixel gap between them.
    const auto inkInColumns = [&] (float from, float to)
    {
        // Rounds inwards to columns that lie wholly in the range and keeps them inside the
        // 200-pixel image.
        for (int x = juce::jmax (0, (int) std::ceil (from)); x < juce::jmin (200, (int) std::floor (to)); ++x)
            for (int y = 0; y < 40; ++y)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return true;
        return false;
    };
    EXPECT_TRUE (inkInColumns (layout[0].x, layout[0].x + layout[0].width));
    EXPECT_TRUE (inkInColumns (layout[1].x, layout[1].x + layout[1].width));
    // One pixel is left out at each end, since antialiasing may spill just past a box.
    EXPECT_FALSE (inkInColumns (layout[0].x + layout[0].width + 1.0f, layout[1].x - 1.0f));
}
