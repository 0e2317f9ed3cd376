// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "tests/support/WidgetImage.h"
#include "ui/ActivityBar.h"
#include "ui/Fonts.h"
#include "ui/OutMeter.h"
#include "ui/StatReadout.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
// Paints the activity bar, the out meter and the readout at fixed sizes and checks single pixels
// or the bounds of matching ink. Levels are set on a widget before it is painted, while the
// readout takes its texts in the constructor. Unpainted areas come back with alpha 0, so gaps are
// recognised by alpha and the expected colours carry their own alpha instead of a blend with the
// background. Readout positions are compared with layoutTrackedText for the same font and
// tracking, so those checks move with the layout code.
const juce::Colour lowGrey { 0xff2a2a26 };
const juce::Colour green { 0xff4a8a52 };
const juce::Colour red { 0xffb5432f };
// Alpha 0x66 is 102 of 255; the expectation stays translucent because the image is not flattened
// onto the background.
const juce::Colour unlitSquare = SurlaColour::line.withAlpha ((juce::uint8) 0x66);

// Leaves the colour to sameHue and allows one step of alpha for 8-bit rounding: an unlit square
// passes with alpha 101 to 103.
bool sameColour (juce::Colour a, juce::Colour b)
{
    return test::sameHue (a, b) && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= 1;
}

// One bar width and level with the column pattern they must give. Columns are counted from 0 at
// the left.
struct ActivityCase
{
    const char* name;
    int width;
    float level;
    int columns;
    int lit;
    int firstGreen; // the first column that is green when lit
    // Like firstGreen, counted whether or not the column is lit; a value equal to the column count
    // means the band is never reached.
    int firstRed;
};
} // namespace

// Widths 254 (the narrowest the sidebar would give) and 542 (the editor's status strip); 13 and 14
// straddle the one-column limit of 13.5 pixels.
TEST (ActivityBar, LightsColumnsFromTheLeftInBandsOfGreyGreenAndRed)
{
    // The column count is as many as fit whole: 31 columns need 30 x 8.25 + 5.25 = 252.75 of 254
    // pixels, and 66 need 541.5 of 542. Levels below zero light nothing, and levels beyond 0.4546
    // light no more than all.
    const ActivityCase cases[] {
        { "silent", 254, 0.0f, 31, 0, 11, 24 },    { "full", 254, 0.4546f, 31, 31, 11, 24 },
        { "clipping", 254, 1.5f, 31, 31, 11, 24 }, { "negative", 254, -0.3f, 31, 0, 11, 24 },
        { "moderate", 254, 0.2f, 31, 19, 11, 24 }, { "quiet", 254, 0.05f, 31, 8, 11, 24 },
        { "strip", 542, 0.4f, 66, 61, 23, 52 },    { "stripQuiet", 542, 0.02f, 66, 10, 23, 52 },
        { "narrowDim", 13, 0.13f, 1, 0, 1, 1 },    { "narrowLit", 13, 0.16f, 1, 1, 1, 1 },
        { "twoColumns", 14, 0.16f, 2, 1, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ActivityBar bar;
        bar.level = c.level;
        const auto image =
            test::paintWidget (bar, c.width, 24, juce::String ("activity-") + c.name, SurlaColour::bg);

        for (int k = 0; k < c.columns; ++k)
        {
            // Unlit is decided first, so the bands matter for lit columns only. In "strip", 0 to
            // 22 are grey, 23 to 51 green, 52 to 60 red and 61 to 65 unlit.
            const auto expected = k >= c.lit         ? unlitSquare
                                  : k < c.firstGreen ? lowGrey
                                  : k < c.firstRed   ? green
                                                     : red;
            // Rounding up and adding 2 lands on a pixel wholly inside the square: column 3 covers
            // 24.75 to 30 and is sampled at 27. Rows 2, 10 and 18 do the same for the three
            // squares of a column.
            const auto x = (int) std::ceil (8.25f * (float) k) + 2;
            for (const auto y : { 2, 10, 18 })
                EXPECT_TRUE (sameColour (image.getPixelAt (x, y), expected))
                    << "column " << k << " row " << y << ": "
                    << image.getPixelAt (x, y).toDisplayString (true);
        }
        // Nothing after the last column.
        const auto afterLast = (int) std::ceil (8.25f * (float) (c.columns - 1) + 5.25f);
        EXPECT_TRUE (
            test::boundsOf (image, { afterLast, 0, c.width, 24 }, [] (auto p) { return p.getAlpha() > 0; })
                .isEmpty());
    }
}

TEST (ActivityBar, SquaresAreFiveAndAQuarterPixelsOnAnEightAndAQuarterPixelGrid)
{
    ActivityBar bar;
    // Lights every column at this width, so the alpha seen below comes from pixel coverage alone.
    bar.level = 1.0f;
    const auto image = test::paintWidget (bar, 254, 24, "activity-grid", SurlaColour::bg);
    // Column 1 covers x 8.25 to 13.5, row 1 covers y 8.25 to 13.5: the pixels 9 to 12 are whole.
    EXPECT_EQ (test::boundsOf (image, { 6, 6, 9, 9 }, test::solid), juce::Rectangle<int> (8, 8, 6, 6));
    // Pixel 9 lies wholly within the square. Pixels 8 and 13 are covered by three quarters and a
    // half, yet still count towards the six-pixel bounds above.
    EXPECT_EQ (image.getPixelAt (9, 9).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (6, 7).getAlpha(), 0); // the gaps between squares stay clear
    EXPECT_EQ (image.getPixelAt (7, 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (10, 22).getAlpha(), 0); // three rows only: 16.5 + 5.25 ends the third
}

TEST (OutMeter, LightsBarsInInkFromTheLeft)
{
    // Pairs of level and lit bars; the ends show that the count stays within 0 and 5.
    const std::pair<float, int> cases[] { { 0.0f, 0 }, { -0.5f, 0 }, { 0.05f, 1 },   { 0.1f, 2 },
                                          { 0.2f, 3 }, { 0.3f, 4 },  { 0.4546f, 5 }, { 2.0f, 5 } };
    for (const auto& [level, lit] : cases)
    {
        SCOPED_TRACE (level);
        OutMeter meter;
        meter.level = level;
        const auto image =
            test::paintWidget (meter, 62, 14, "meter-" + juce::String (level), SurlaColour::bg);
        for (int k = 0; k < 5; ++k)
        {
            // Bars 10 wide at a pitch of 13, full height.
            const auto expected = k < lit ? SurlaColour::ink : SurlaColour::line;
            // The bars start and end on whole pixels, so exact equality holds even at their
            // outermost corners; the last covers 52 to 61 of the 62.
            EXPECT_EQ (image.getPixelAt (13 * k, 0), expected) << k;
            EXPECT_EQ (image.getPixelAt (13 * k + 9, 13), expected) << k;
            for (const auto gap : { 10, 11, 12 })
            {
                // The last bar ends at the widget's edge and has no gap after it.
                if (k < 4)
                {
                    EXPECT_EQ (image.getPixelAt (13 * k + gap, 7).getAlpha(), 0) << k;
                }
            }
        }
    }
}

TEST (StatReadout, DrawsTheLabelLeftAndTheValueFlushRight)
{
    struct Case
    {
        const char* label;
        const char* value;
        int width;
    };
    const Case cases[] {
        { "VOICES", "0", 104 }, { "VOICES", "8", 104 }, { "VOICES", "12", 104 }, { "OUT", "", 48 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.label) + " " + c.value);
        StatReadout readout (c.label, c.value);
        const auto image = test::paintWidget (
            readout, c.width, 24, juce::String ("readout-") + c.label + "-" + c.value, SurlaColour::bg);
        const auto whole = image.getBounds();
        // Label and value are told apart by colour alone, so each can be measured over the whole
        // image.
        const auto labelInk = test::boundsOf (
            image, whole, [] (auto p) { return test::solid (p) && test::sameHue (p, SurlaColour::inkDim); });
        const auto valueInk = test::boundsOf (
            image, whole, [] (auto p) { return test::solid (p) && test::sameHue (p, SurlaColour::ink); });

        // The label, DM Mono Light 12 tracked 0.15, starts at the left edge, vertically centred.
        const auto labelGlyphs =
            layoutTrackedText (c.label, whole.toFloat(), SurlaFonts::make (SurlaFonts::dmMonoLight(), 12.0f),
                               juce::Justification::centredLeft, 0.15f);
        ASSERT_FALSE (labelInk.isEmpty());
        EXPECT_LE (labelInk.getX(), 2);
        // The layout gives advance boxes, not ink; the tolerance covers the blank space at a
        // letter's side.
        EXPECT_NEAR (labelInk.getRight(), labelGlyphs.back().x + labelGlyphs.back().width, 2.5);
        EXPECT_NEAR (labelInk.getCentreY(), 12, 2);

        // The layout of an empty text has no glyphs, so the front() below must not be reached.
        if (juce::String (c.value).isEmpty())
        {
            EXPECT_TRUE (valueInk.isEmpty());
            continue;
        }
        // The value, DM Mono Regular 13 tracked 0.02, ends at the right edge.
        const auto valueGlyphs = layoutTrackedText (c.value, whole.toFloat(),
                                                    SurlaFonts::make (SurlaFonts::dmMonoRegular(), 13.0f),
                                                    juce::Justification::centredRight, 0.02f);
        ASSERT_FALSE (valueInk.isEmpty());
        EXPECT_GE (valueInk.getRight(), c.width - 3);
        EXPECT_NEAR (valueInk.getX(), valueGlyphs.front().x, 2.5);
        EXPECT_NEAR (valueInk.getCentreY(), 12, 2);
    }
}
