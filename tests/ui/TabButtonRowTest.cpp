// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/Mouse.h"
#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TabButtonRow.h"
#include "ui/TrackedText.h"

namespace
{
// Checks a row of five tabs for sizing, selection, mouse handling and painting. The tests share a
// fixture that records each index the row reports; they drive it either by calling a tab's onClick
// directly or through simulated gestures. Selection is read back from the tabs' own flags, so the
// report and the visible state are checked separately.
const char* const tabNames[] { "Oscillators", "Filter", "Envelope", "Master", "Patches" };

struct Row
{
    Row()
    {
        for (auto* name : tabNames)
            row.addTab (name);
        // Set after the tabs are added, so changes holds only what is reported from here on. It
        // captures this, so a Row must stay where it was built.
        row.onTabChanged = [this] (int index) { changes.push_back (index); };
        // Gives the row its size, which the position and painting checks rely on.
        row.setBounds (0, 0, 788, 26);
    }

    // Copies the flags in tab order, so one comparison shows both that the right tab is selected
    // and that no other is.
    std::vector<bool> selection() const
    {
        std::vector<bool> result;
        for (auto* tab : row.buttons)
            result.push_back (tab->selected);
        return result;
    }

    TabButtonRow row;
    std::vector<int> changes;
};
} // namespace

TEST (TabButtonRow, TabsAreUpperCaseAndSizedByTheirTrackedLettering)
{
    Row r;
    const auto font = SurlaFonts::make (SurlaFonts::dmMonoLight(), 21.0f);
    int x = 0;
    for (int i = 0; i < 5; ++i)
    {
        const auto* tab = r.row.buttons[i];
        const auto text = juce::String (tabNames[i]).toUpperCase();
        EXPECT_EQ (tab->text, text);
        // Tracking of 2.1 pixels is counted for every character, the last included, unlike the
        // gaps in layoutTrackedText: "FILTER" adds 6 x 2.1 = 12.6 before rounding up and the 10
        // extra pixels.
        const auto expected = (int) std::ceil (stringWidth (font, text) + 2.1f * (float) text.length()) + 10;
        EXPECT_EQ (tab->preferredWidth(), expected) << text;
        EXPECT_EQ (tab->getBounds(), juce::Rectangle<int> (x, 0, expected, 22)) << text;
        // The next tab starts 56 pixels after this one's right edge.
        x += expected + 56;
    }
}

TEST (TabButtonRow, FirstTabStartsSelectedAndAClickSelectsExactlyOne)
{
    Row r;
    EXPECT_EQ (r.selection(), (std::vector<bool> { true, false, false, false, false }));

    r.row.buttons[4]->onClick();
    EXPECT_EQ (r.selection(), (std::vector<bool> { false, false, false, false, true }));
    r.row.buttons[2]->onClick();
    r.row.buttons[2]->onClick(); // clicking the selected tab still reports it
    EXPECT_EQ (r.selection(), (std::vector<bool> { false, false, true, false, false }));
    // The initial selection of tab 0 is not among the reports.
    EXPECT_EQ (r.changes, (std::vector<int> { 4, 2, 2 }));
}

TEST (TabButtonRow, OnlyALeftClickLetGoOverATabSelectsIt)
{
    for (const auto& gesture : test::buttonGestures())
    {
        SCOPED_TRACE (gesture.name);
        // A new row for each gesture, so tab 0 is selected again and must stay so unless the
        // gesture is a click.
        Row r;
        auto* tab = r.row.buttons[3];
        test::perform (*tab, gesture);
        EXPECT_EQ (r.changes, gesture.isClick ? std::vector<int> { 3 } : std::vector<int> {});
        EXPECT_EQ (tab->selected, gesture.isClick);
        EXPECT_EQ (r.row.buttons[0]->selected, ! gesture.isClick);
    }
}

TEST (TabButtonRow, DrawsABaseRuleWithAnInkUnderlineUnderTheSelectedTab)
{
    Row r;
    r.row.buttons[1]->onClick();
    // At scale 1 a component coordinate is also the pixel's: tabs fill rows 0 to 21, the rule rows
    // 24 and 25.
    const auto image = r.row.createComponentSnapshot (r.row.getLocalBounds(), true, 1.0f);
    const auto* selected = r.row.buttons[1];
    const auto* other = r.row.buttons[3];

    for (auto y : { 24, 25 })
    {
        EXPECT_EQ (image.getPixelAt (selected->getX() + 5, y), SurlaColour::ink);
        EXPECT_EQ (image.getPixelAt (other->getX() + 5, y), juce::Colour (0xffc9c9c9));
        EXPECT_EQ (image.getPixelAt (780, y), juce::Colour (0xffc9c9c9)); // the rule runs the whole width
    }
    EXPECT_EQ (image.getPixelAt (selected->getX() + 5, 23).getAlpha(), 0); // the gap under the tab

    // Selected lettering is ink, the others the light grey.
    const auto darkest = [&] (const FlowTabButton* tab)
    {
        // Starts at the brightest value and keeps the minimum over fully opaque pixels, leaving
        // out the partly covered edges of letters.
        float lowest = 1.0f;
        for (int y = 0; y < 22; ++y)
            for (int x = tab->getX(); x < tab->getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() == 255)
                    lowest = std::min (lowest, image.getPixelAt (x, y).getBrightness());
        return lowest;
    };
    EXPECT_LT (darkest (selected), 0.35f);
    EXPECT_GT (darkest (other), 0.5f);
}
