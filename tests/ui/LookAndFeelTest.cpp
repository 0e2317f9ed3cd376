// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "ui/SurlaColour.h"
#include "ui/SurlaLookAndFeel.h"

namespace
{
// Calls the look-and-feel's drawing methods directly on small transparent images and reads the
// pixels back, so no window or editor is needed. A helper paints a button in a given toggle and
// hover state; the others compare colours regardless of antialiasing coverage, count matching
// pixels and probe the outline. The remaining tests query the colour table, the slider text box
// and the label font without painting.
juce::Image paintButton (SurlaLookAndFeel& lookAndFeel, bool toggled, bool highlighted)
{
    juce::TextButton button ("Randomize");
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 160, 36);
    button.setToggleState (toggled, juce::dontSendNotification);

    // The image starts cleared, so an alpha of 0 later proves that nothing was painted there,
    // which an opaque background would hide.
    juce::Image image (juce::Image::ARGB, 160, 36, true);
    juce::Graphics g (image);
    // Red is none of the expected colours, so a fill taken from this argument instead of the
    // button's state would fail the pixel checks.
    lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, false);
    lookAndFeel.drawButtonText (g, button, highlighted, false);
    button.setLookAndFeel (nullptr);
    return image;
}

bool near (juce::Colour a, juce::Colour b)
{
    // An ARGB image stores colour multiplied by alpha, so a partly covered pixel reads back
    // rounded. At alpha 127 one stored step is about two steps of colour, hence the tolerance of
    // 3.
    const auto close = [] (juce::uint8 p, juce::uint8 q) { return std::abs ((int) p - (int) q) <= 3; };
    return close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen()) && close (a.getBlue(), b.getBlue());
}

// Pixels of this hue (ignoring how much antialiasing covered them), at least half covered.
int pixelsOf (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The cast selects the withAlpha overload that takes 0 to 255; the float one expects a
            // proportion from 0 to 1. The match adds 1 or 0 to the count.
            count += p.getAlpha() >= 127 && near (p.withAlpha ((juce::uint8) 255), colour);
        }
    return count;
}

// The outline is a one-pixel stroke on a half-pixel inset: it half covers the two outer rows.
bool outlinedIn (const juce::Image& image, juce::Colour colour)
{
    // Probes the middle of the top edge and the middle of the left edge, away from the corners.
    // Half coverage gives an alpha of about 127, so 120 leaves a little room.
    const auto edge = image.getPixelAt (80, 0);
    return near (edge.withAlpha ((juce::uint8) 255), colour) && edge.getAlpha() >= 120
           && near (image.getPixelAt (0, 18).withAlpha ((juce::uint8) 255), colour);
}
} // namespace

TEST (LookAndFeel, AssignsThePaletteToTheFrameworkColours)
{
    SurlaLookAndFeel lookAndFeel;
    // Both button background colours are transparent, yet a toggled button must come out as solid
    // ink: that fill is chosen while drawing, not through these two entries.
    const std::pair<int, juce::Colour> expected[] {
        { juce::ResizableWindow::backgroundColourId, SurlaColour::bg },
        { juce::Slider::backgroundColourId, SurlaColour::line },
        { juce::Slider::trackColourId, SurlaColour::line },
        { juce::Slider::thumbColourId, SurlaColour::ink },
        { juce::TextButton::buttonColourId, juce::Colours::transparentBlack },
        { juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack },
        { juce::TextButton::textColourOffId, SurlaColour::inkDim },
        { juce::TextButton::textColourOnId, SurlaColour::bg },
        { juce::Label::textColourId, SurlaColour::inkMid },
    };
    for (const auto& [id, colour] : expected)
        EXPECT_EQ (lookAndFeel.findColour (id), colour) << std::hex << id;
}

TEST (LookAndFeel, ToggledButtonIsASolidInkBlockWithPageColouredLettering)
{
    SurlaLookAndFeel lookAndFeel;
    const auto image = paintButton (lookAndFeel, true, false);
    // Two opposite corners, each 3 pixels in from the edges (160 - 1 - 3 = 156, 36 - 1 - 3 = 32),
    // show that the fill spans the whole button.
    EXPECT_EQ (image.getPixelAt (3, 3), SurlaColour::ink);
    EXPECT_EQ (image.getPixelAt (156, 32), SurlaColour::ink);
    // The lettering: pixels much lighter than the ink block, towards the page colour.
    int light = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 160; ++x)
            light += image.getPixelAt (x, y).getBrightness() > 0.6f;
    EXPECT_GT (light, 20);
}

TEST (LookAndFeel, ButtonThatIsOffIsAHairlineOutlineThatDarkensOnHover)
{
    SurlaLookAndFeel lookAndFeel;
    const auto plain = paintButton (lookAndFeel, false, false);
    EXPECT_TRUE (outlinedIn (plain, SurlaColour::line));
    EXPECT_EQ (plain.getPixelAt (3, 3).getAlpha(), 0); // no fill
    // A minimum of 10 pixels, not an exact count, because the number of well-covered pixels
    // depends on the font.
    EXPECT_GT (pixelsOf (plain, SurlaColour::inkDim), 10);
    EXPECT_EQ (pixelsOf (plain, SurlaColour::inkMid), 0);

    const auto hovered = paintButton (lookAndFeel, false, true);
    EXPECT_TRUE (outlinedIn (hovered, SurlaColour::inkMid));
    // The hovered outline is inkMid as well, so counting inkMid would not prove that the lettering
    // changed; the absence of inkDim does.
    EXPECT_EQ (pixelsOf (hovered, SurlaColour::inkDim), 0);
}

TEST (LookAndFeel, SliderIsAHairlineTrackWithARoundThumbTwoPixelsAboveCentre)
{
    SurlaLookAndFeel lookAndFeel;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    {
        // The inner scope ends the Graphics before any pixel is read.
        juce::Graphics g (image);
        // The track runs from x = 10 to 190 with the thumb at 100, so x = 20 shows bare track and
        // x = 100 the thumb.
        lookAndFeel.drawLinearSlider (g, 10, 0, 180, 30, 100.0f, 10.0f, 190.0f, juce::Slider::LinearHorizontal, slider);
    }
    // Track along y = 13 (centre 15, raised by 2); drawn as a 1-pixel line it covers rows 12 and 13.
    const auto trackRow = [&] (int x)
    { return image.getPixelAt (x, 12).getAlpha() + image.getPixelAt (x, 13).getAlpha(); };
    // Each of the two rows is about half covered, so neither is strong alone, but their alphas add
    // up to roughly 254.
    EXPECT_GT (trackRow (20), 200);
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0);
    // The thumb's page-coloured fill hides the track at its centre; its outline is ink.
    EXPECT_EQ (image.getPixelAt (100, 13), SurlaColour::bg);
    // Row 8 is 5 pixels above the thumb's centre and meets its outline; row 2, 11 pixels above,
    // must be clear.
    EXPECT_GT (image.getPixelAt (100, 8).getAlpha(), 100);
    EXPECT_EQ (image.getPixelAt (100, 2).getAlpha(), 0);
}

TEST (LookAndFeel, SliderTextBoxesShowValuesInTheAccentColourRightAligned)
{
    SurlaLookAndFeel lookAndFeel;
    juce::Slider slider;
    // The caller owns the label that createSliderTextBox returns, so it is wrapped at once.
    std::unique_ptr<juce::Label> box (lookAndFeel.createSliderTextBox (slider));
    EXPECT_EQ (box->findColour (juce::Label::textColourId), SurlaColour::accent);
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centredRight);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 14.0f);
    juce::Label label;
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 14.0f);
}
