// SPDX-License-Identifier: AGPL-3.0-or-later
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/Mouse.h"
#include "tests/support/WidgetImage.h"
#include "ui/AboutButton.h"
#include "ui/Fonts.h"
#include "ui/QuillfenMark.h"
#include "ui/SidebarBlurb.h"
#include "ui/SurlaColour.h"
#include "ui/SurlaMarkImage.h"
#include "ui/TrackedText.h"
#include "ui/WaveField.h"
#include "ui/Wordmark.h"

namespace
{
// Right edge of the last character's advance, as drawTrackedText lays the text out.
float trackedRight (const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
                    float tracking)
{
    const auto glyphs = layoutTrackedText (text, area, font, juce::Justification::left, tracking);
    return glyphs.back().x + glyphs.back().width;
}

// The wave field's line i at point j (of 0 to 72), worked out here from the drawing's definition.
float waveY (int i, int j, float mid, float side, float edge, float phase)
{
    const auto pi = juce::MathConstants<double>::pi;
    const auto g = i / 12.0;
    const auto n = j / 72.0;
    const auto e = std::pow (std::max (0.0, std::sin (pi * n)), 1.3);
    const auto sA = std::sin (4 * g + 5 * n + phase);
    const auto sB = std::sin (3.5 * g + (7 * edge + 15) * n + 1.4 * phase);
    const auto sC = std::sin (-2.6 * g + 7.5 * n - phase);
    return (float) (37.5 + 100 * g + (0.55 + 0.45 * g) * (24 * mid + 5) * e * (0.32 * sB + sC) +
                    e * 7 * side * sA);
}

int alphaSum (const juce::Image& image, juce::Rectangle<int> region)
{
    int sum = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            sum += image.getPixelAt (x, y).getAlpha();
    return sum;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::Image paintWave (float mid, float side, float edge, float phase, const juce::String& name)
{
    WaveField wave;
    wave.mid = mid;
    wave.side = side;
    wave.edge = edge;
    wave.phase = phase;
    return test::paintWidget (wave, 254, 175, name, SurlaColour::sidebarBg);
}

// How many pixels an edge of the drawing takes to change its coverage, on average: the sum of the
// coverage steps between neighbouring pixels along rows and columns over the sum of their squares.
// An edge drawn hard changes in one step (width 1); a soft one spreads the same change over several
// smaller steps.
double edgeWidth (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0, sumOfSquares = 0.0;
    const auto alpha = [&image] (int x, int y) { return image.getPixelAt (x, y).getFloatAlpha(); };
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (const auto step : { alpha (x + 1, y) - alpha (x, y), alpha (x, y + 1) - alpha (x, y) })
            {
                sum += std::abs (step);
                sumOfSquares += (double) step * step;
            }
    return sumOfSquares > 0.0 ? sum / sumOfSquares : 0.0;
}
} // namespace

TEST (SidebarLettering, WordmarkIsTheProductNameInBlackBarlowLightTrackedWide)
{
    Wordmark wordmark;
    const auto image = test::paintWidget (wordmark, 254, 46, "wordmark", SurlaColour::sidebarBg);
    const auto ink =
        test::boundsOf (image, image.getBounds(),
                        [] (auto p) { return test::solid (p) && test::sameHue (p, SurlaColour::pureBlack); });
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_LE (ink.getX(), 3);
    const auto right =
        trackedRight ("SURLA", { 0, 0, 254, 46 }, SurlaFonts::make (SurlaFonts::barlowLight(), 33.0f), 0.43f);
    EXPECT_NEAR (ink.getRight(), right, 3.0);
    EXPECT_GT (right, 130.0f);             // wide tracking: about 14 pixels between letters
    EXPECT_NEAR (ink.getCentreY(), 23, 3); // the routine centres every letter vertically
}

TEST (SidebarLettering, BlurbIsTwoLinesEighteenPixelsApart)
{
    SidebarBlurb blurb;
    const auto image = test::paintWidget (blurb, 254, 44, "blurb", SurlaColour::sidebarBg);
    const auto font = SurlaFonts::make (SurlaFonts::dmMonoLight(), 20.0f);
    const auto isInk = [] (auto p) { return test::solid (p) && test::sameHue (p, SurlaColour::inkStrong); };
    // The line boxes are 0-26 and 18-44; the capitals sit in their middles, 13 and 31.
    const auto first = test::boundsOf (image, { 0, 0, 254, 22 }, isInk);
    const auto second = test::boundsOf (image, { 0, 22, 254, 22 }, isInk);
    ASSERT_FALSE (first.isEmpty());
    ASSERT_FALSE (second.isEmpty());
    EXPECT_NEAR (second.getCentreY() - first.getCentreY(), 18, 1);
    EXPECT_NEAR (first.getCentreY(), 13, 2);
    EXPECT_LE (first.getX(), 3);
    EXPECT_NEAR (first.getRight(), trackedRight ("WIDE EXPRESSIVE", { 0, 0, 254, 26 }, font, 0.15f), 2.5);
    EXPECT_NEAR (second.getRight(), trackedRight ("DREAM SYNTH", { 0, 18, 254, 26 }, font, 0.15f), 2.5);
}

TEST (AboutButton, IsAPillOfItsColourWithCentredPageColouredLettering)
{
    const std::pair<const char*, juce::Colour> buttons[] {
        { "ABOUT \xe2\x86\x92", SurlaColour::ink.withAlpha ((juce::uint8) 0x80) },
        { "RANDOMIZE", SurlaColour::ink }
    };
    for (const auto& [text, colour] : buttons)
    {
        SCOPED_TRACE (text);
        AboutButton button (juce::String::fromUTF8 (text), colour);
        const auto image =
            test::paintWidget (button, 122, 27, juce::String ("button-") + text, SurlaColour::sidebarBg);

        EXPECT_TRUE (test::sameHue (image.getPixelAt (1, 13), colour));
        EXPECT_NEAR (image.getPixelAt (1, 13).getAlpha(), colour.getAlpha(), 1);
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), colour.getAlpha() / 2); // rounded corners

        // Lettering in the page colour, mixed with the fill where the fill is translucent.
        const auto letters =
            test::boundsOf (image, image.getBounds(), [] (auto p) { return p.getBrightness() > 0.6f; });
        ASSERT_FALSE (letters.isEmpty());
        EXPECT_NEAR (letters.getCentreX(), 61, 3);
        EXPECT_NEAR (letters.getCentreY(), 13, 3);
    }
}

TEST (AboutButton, RunsItsActionOnlyForALeftClickLetGoOverIt)
{
    AboutButton button ("RANDOMIZE", SurlaColour::ink);
    button.setBounds (0, 0, 122, 27);
    test::perform (button, test::buttonGestures().front()); // no action set: nothing happens

    for (const auto& gesture : test::buttonGestures())
    {
        SCOPED_TRACE (gesture.name);
        int clicks = 0;
        button.onClick = [&clicks] { ++clicks; };
        test::perform (button, gesture);
        EXPECT_EQ (clicks, gesture.isClick ? 1 : 0);
    }
}

TEST (MarkImage, DecodesToABlackLineDrawingOnTransparent)
{
    const auto image = SurlaMarkImage::get();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 359);
    EXPECT_EQ (image.getHeight(), 254);
    EXPECT_EQ (image.getPixelData(), SurlaMarkImage::get().getPixelData()); // decoded once, shared

    int clear = 0, partial = 0, opaque = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() > 0)
            {
                EXPECT_EQ (p.getRed() + p.getGreen() + p.getBlue(), 0) << x << "," << y;
            }
            clear += p.getAlpha() == 0;
            partial += p.getAlpha() > 0 && p.getAlpha() < 255;
            opaque += p.getAlpha() == 255;
        }
    // A line drawing: mostly background, with antialiased edges around solid strokes.
    EXPECT_GT (clear, 359 * 254 * 8 / 10);
    EXPECT_GT (partial, 500);
    EXPECT_GT (opaque, 500);
}

TEST (QuillfenMark, DrawsTheNameAndTheMarkFlushWithTheBottomLeft)
{
    struct Case
    {
        int width, height;
        float scale; // 0: no room for the image
    };
    // 269 x 248 is the editor's; 200 high fits the image to the room left (148) at scale 0.58.
    const Case cases[] {
        { 269, 248, 269.0f / 359.0f }, { 269, 200, 148.0f / 254.0f }, { 269, 71, 0.0f }, { 19, 248, 0.0f }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        QuillfenMark mark;
        const auto image = test::paintWidget (
            mark, c.width, c.height, "mark-" + juce::String (c.width) + "x" + juce::String (c.height),
            SurlaColour::sidebarBg);

        if (c.width > 29)
        {
            const auto name = test::boundsOf (
                image, { 0, 0, c.width, 40 },
                [] (auto p) { return test::solid (p) && test::sameHue (p, SurlaColour::inkStrong); });
            ASSERT_FALSE (name.isEmpty());
            EXPECT_NEAR (name.getX(), 30, 3);
            EXPECT_NEAR (name.getCentreY(), 20, 3);
        }

        const auto drawing = test::boundsOf (image, { 0, 40, c.width, c.height }, test::solid);
        if (c.scale == 0.0f)
        {
            EXPECT_TRUE (drawing.isEmpty());
            continue;
        }
        // The artwork spans x 17 to 345 and y 9 to 247 of the image, which is drawn at the scale
        // with its bottom edge on the widget's.
        const auto top = (float) c.height - 254.0f * c.scale;
        EXPECT_NEAR (drawing.getX(), 17.0f * c.scale, 2.0f);
        EXPECT_NEAR (drawing.getRight(), 345.0f * c.scale, 2.0f);
        EXPECT_NEAR (drawing.getY(), top + 9.0f * c.scale, 2.0f);
        EXPECT_NEAR (drawing.getBottom(), top + 247.0f * c.scale, 2.0f);
        EXPECT_TRUE (test::boundsOf (image, { 0, 40, c.width, c.height },
                                     [] (auto p)
                                     { return test::solid (p) && ! test::sameHue (p, juce::Colours::black); })
                         .isEmpty()); // the image's own black, not the text colour
    }
}

TEST (QuillfenMark, TheMarkIsAsSharpOnADisplayOfScaleTwoAsOnOne)
{
    // The mark painted as the editor's snapshot paints it, at one and at two device pixels per
    // editor pixel. On the denser display an edge may take more device pixels than on the plain
    // one, but no more of the editor's: a copy made at the editor's scale and blown up would.
    QuillfenMark mark;
    mark.setBounds (0, 0, 269, 248);                      // the editor's
    const juce::Rectangle<int> drawing (0, 58, 269, 190); // below the lettering
    std::vector<double> widths;
    for (const auto scale : { 1, 2, 1 }) // and 1 again: the copy made for 2 is not reused at 1
    {
        SCOPED_TRACE (scale);
        const auto image = mark.createComponentSnapshot (mark.getLocalBounds(), true, (float) scale);
        ASSERT_EQ (image.getBounds(), mark.getLocalBounds() * scale);
        widths.push_back (edgeWidth (image, drawing * scale) / scale); // in editor pixels
    }
    ASSERT_GT (widths[0], 0.0);
    EXPECT_LE (widths[1], widths[0]);
    EXPECT_EQ (widths[2], widths[0]);
}

TEST (WaveField, DrawsBlackCornerMarksAndClipsItsLinesToTheFrame)
{
    for (const auto mid : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mid);
        const auto image = paintWave (mid, mid, mid, 2.0f, "wave-frame-" + juce::String (mid));
        // Each mark is a 1-pixel line centred on the frame's edge: half of the edge row is covered.
        const juce::Point<int> marks[] { { 5, 0 },   { 0, 5 },   { 220, 0 },   { 224, 5 },
                                         { 5, 174 }, { 0, 170 }, { 220, 174 }, { 224, 170 } };
        for (const auto m : marks)
        {
            const auto p = image.getPixelAt (m.x, m.y);
            EXPECT_TRUE (test::sameHue (p, juce::Colours::black)) << m.x << "," << m.y;
            EXPECT_NEAR (p.getAlpha(), 128, 2) << m.x << "," << m.y;
        }
        const auto any = [] (auto p) { return p.getAlpha() > 0; };
        EXPECT_TRUE (test::boundsOf (image, { 226, 0, 28, 175 }, any).isEmpty());  // right of the frame
        EXPECT_TRUE (test::boundsOf (image, { 11, 0, 204, 10 }, any).isEmpty());   // above the clip
        EXPECT_TRUE (test::boundsOf (image, { 11, 165, 204, 10 }, any).isEmpty()); // below the clip
        EXPECT_TRUE (test::boundsOf (image, { 1, 11, 9, 154 }, any).isEmpty());    // left of the clip
        // The lines run from x 12 to 213 with round caps.
        const auto lines = test::boundsOf (image, { 10, 10, 205, 155 }, any);
        EXPECT_EQ (lines.getX(), 11);
        EXPECT_EQ (lines.getRight(), 214);
    }
}

TEST (WaveField, LinesFollowTheirWavesAndNothingElseIsDrawn)
{
    struct Case
    {
        float mid, side, edge, phase;
    };
    const Case cases[] { { 0.0f, 0.0f, 0.0f, 0.0f },
                         { 0.4f, 0.0f, 0.0f, 1.0f },
                         { 0.2f, 0.8f, 0.5f, 4.0f },
                         { 0.3f, 0.3f, 1.0f, 6.0f } };
    for (const auto& c : cases)
    {
        const auto name = juce::String (c.mid) + "-" + juce::String (c.side) + "-" + juce::String (c.edge) +
                          "-" + juce::String (c.phase);
        SCOPED_TRACE (name);
        const auto image = paintWave (c.mid, c.side, c.edge, c.phase, "wave-" + name);
        // Where each line crosses a pixel column: the path is straight between its 73 points.
        const auto lineY = [&c] (int i, float x)
        {
            const auto position = juce::jlimit (0.0f, 72.0f, (x - 12.0f) / 201.0f * 72.0f);
            const auto j = juce::jmin ((int) position, 71);
            const auto along = position - (float) j;
            return waveY (i, j, c.mid, c.side, c.edge, c.phase) * (1.0f - along) +
                   waveY (i, j + 1, c.mid, c.side, c.edge, c.phase) * along;
        };
        for (const auto x : { 20, 50, 79, 112, 146, 180, 205 })
        {
            std::vector<juce::Range<float>> spans; // rows each line passes through in this column
            for (int i = 0; i < 13; ++i)
                spans.push_back (
                    juce::Range<float>::between (lineY (i, (float) x), lineY (i, (float) x + 1.0f)));

            for (const auto span : spans)
            {
                if (span.getStart() > 12.0f && span.getEnd() < 163.0f)
                {
                    EXPECT_GT (
                        alphaSum (image, { x, (int) span.getStart() - 1, 1, (int) span.getLength() + 3 }), 0)
                        << "x " << x << " y " << span.getStart();
                }
            }

            for (int row = 10; row < 165; ++row)
            {
                // A stroke of at most 1.1 pixels reaches 0.55 beyond its centre; allow antialiasing.
                const auto clearOfAll = std::all_of (spans.begin(), spans.end(),
                                                     [row] (auto span) {
                                                         return (float) row + 1.0f < span.getStart() - 1.5f ||
                                                                (float) row > span.getEnd() + 1.5f;
                                                     });
                if (clearOfAll)
                {
                    EXPECT_EQ (image.getPixelAt (x, row).getAlpha(), 0) << "x " << x << " row " << row;
                }
            }
        }
    }
}

TEST (WaveField, LowerLinesAreBrighterAndThickerAndTheFieldSwellsWithLevel)
{
    const auto silent = paintWave (0.0f, 0.0f, 0.0f, 0.0f, "wave-silent");
    EXPECT_TRUE (sameImage (silent, paintWave (0.0f, 0.0f, 0.0f, 0.0f, "wave-silent-again")));

    // Near the left end the lines lie on their baselines 37.5 and 137.5. Summed down a column, a
    // line's alpha is its opacity times its thickness: 0.16 x 0.65 on top, 0.70 x 1.1 at the bottom.
    EXPECT_NEAR (alphaSum (silent, { 16, 32, 1, 11 }), 0.16 * 0.65 * 255, 8);
    EXPECT_NEAR (alphaSum (silent, { 16, 132, 1, 11 }), 0.70 * 1.1 * 255, 12);
    EXPECT_TRUE (test::sameHue (silent.getPixelAt (16, 137), juce::Colours::white));

    const auto loud = paintWave (1.0f, 0.0f, 0.0f, 0.0f, "wave-loud");
    const auto field = juce::Rectangle<int> (10, 10, 205, 155);
    EXPECT_GT (alphaSum (loud, field), alphaSum (silent, field) * 5 / 4); // wider swings, brighter lines
    EXPECT_NEAR (alphaSum (loud, { 16, 132, 1, 11 }), 0.82 * 1.1 * 255, 12);
    EXPECT_FALSE (
        sameImage (silent, paintWave (0.0f, 0.0f, 0.0f, 1.0f, "wave-silent-later"))); // the phase moves it
}
