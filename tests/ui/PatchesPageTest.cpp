// SPDX-License-Identifier: AGPL-3.0-or-later
#include <set>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "presets/FactoryPresets.h"
#include "tests/support/Mouse.h"
#include "tests/support/Parameters.h"
#include "tests/support/Snapshot.h"
#include "ui/PatchesPage.h"
#include "ui/SurlaColour.h"
#include "ui/SurlaLookAndFeel.h"

namespace
{
// Tests the page of factory patches: which patches each group holds, how headings and buttons are
// laid out at several widths, what a click writes, which mouse gestures count as a click, and that
// the painted page keeps no trace of one. A rig puts the page under a parent with the
// look-and-feel, and buttons are found by their text. Most tests act on a button and then read the
// processor's parameters, comparing them with the factory table.
constexpr int pageWidth = 786; // the width the editor gives every page

struct Page
{
    SurlaAudioProcessor processor;
    SurlaLookAndFeel lookAndFeel;
    juce::Component parent;
    std::unique_ptr<PatchesPage> page;

    // The width can be narrowed to test how the buttons shrink. The page replaces the height of 0
    // with its own.
    explicit Page (int width = pageWidth)
    {
        parent.setLookAndFeel (&lookAndFeel);
        page = std::make_unique<PatchesPage> (processor);
        parent.addAndMakeVisible (*page);
        page->setSize (width, 0);
    }

    ~Page()
    {
        // Has to come before the parent drops the look-and-feel, so the page never repaints or
        // lays out under another one while it is being torn down.
        page.reset();
        parent.setLookAndFeel (nullptr);
    }

    juce::TextButton* button (const juce::String& text) const
    {
        // The match is exact and case-sensitive, and only text buttons are considered, so "Swell"
        // finds the patch in the first group and not the heading "SWELL". Returns null when there
        // is no such button.
        for (auto* child : page->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    std::vector<juce::TextButton*> buttons() const
    {
        std::vector<juce::TextButton*> all;
        for (auto* child : page->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
                all.push_back (b);
        return all;
    }
};
} // namespace

TEST (PatchesPage, GroupsHoldEveryFactoryPatchOnceInDisplayOrder)
{
    // The numbers are positions in the factory table, in the order the buttons appear. The groups
    // hold 6 + 4 + 5 + 4 = 19 patches, 0 to 18.
    const std::vector<std::pair<juce::String, std::vector<int>>> expected {
        { "Full", { 0, 8, 12, 1, 14, 17 } },
        { "Mellow", { 2, 3, 4, 18 } },
        { "Short", { 16, 5, 7, 15, 9 } },
        { "Swell", { 10, 11, 6, 13 } },
    };
    ASSERT_EQ (PatchesPage::kGroups.size(), expected.size());
    // A multiset keeps repeats, so a patch listed in two groups counts as 2 and fails; a plain set
    // would hide it.
    std::multiset<int> seen;
    for (size_t g = 0; g < expected.size(); ++g)
    {
        EXPECT_EQ (juce::String (PatchesPage::kGroups[g].name), expected[g].first);
        EXPECT_EQ (PatchesPage::kGroups[g].indices, expected[g].second) << expected[g].first;
        seen.insert (PatchesPage::kGroups[g].indices.begin(), PatchesPage::kGroups[g].indices.end());
    }
    ASSERT_EQ (seen.size(), SurlaPresets::factory().size());
    for (int i = 0; i < (int) SurlaPresets::factory().size(); ++i)
        EXPECT_EQ (seen.count (i), 1u) << i;
}

TEST (PatchesPage, ShowsAHeadingOverOneRowOfButtonsPerGroup)
{
    // What a player reads, top to bottom: heading, then the buttons left to right.
    const std::vector<std::pair<juce::String, juce::StringArray>> expected {
        { "FULL", { "VEZOZID", "Full Body", "Bright Ph", "Classic", "Swell", "Strings" } },
        { "MELLOW", { "Damped", "Calm", "Stones", "Sine" } },
        { "SHORT", { "Clavi Shrt", "Short Pizz", "Radio FM", "Noizy", "Thin Bin" } },
        { "SWELL", { "Flash", "Phaser", "Sharpy", "Thin Pha" } },
    };

    // At the editor's width buttons are 120 wide; narrower pages share (width - 52) by six.
    const struct
    {
        // The 52 is two margins of 6 and five gaps of 8. At 786 the share is 734 / 6, about 122,
        // which is capped at 120; at 500 it is 448 / 6, cut down to 74; at 40 it would be negative
        // and becomes 0. The height does not depend on the width.
        int width, buttonWidth, height;
    } sizes[] { { pageWidth, 120, 356 }, { 500, 74, 356 }, { 40, 0, 356 } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.width);
        Page page (size.width);
        EXPECT_EQ (page.page->getBounds(), juce::Rectangle<int> (0, 0, size.width, size.height));

        // Starts at -1 so that the first heading becomes group 0.
        int group = -1, column = 0;
        std::vector<std::pair<juce::String, juce::StringArray>> shown;
        for (auto* child : page.page->getChildren())
        {
            if (auto* label = dynamic_cast<SectionLabel*> (child))
            {
                ++group;
                column = 0;
                shown.push_back ({ label->text, {} });
                // Groups repeat every 86 pixels, which puts the headings at 6, 92, 178 and 264,
                // each 30 above its row of buttons.
                EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (6, 6 + 86 * group, 200, 22))
                    << label->text;
            }
            else if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                // A button ahead of the first heading has no group to join, and calling back() on
                // the empty list would be undefined, so the test stops here.
                ASSERT_GE (group, 0);
                shown.back().second.add (button->getButtonText());
                // At full width the buttons step by 128: 6, 134, 262 and so on, and the sixth ends
                // at 646 + 120 = 766, inside the page.
                EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (6 + column * (size.buttonWidth + 8),
                                                                      36 + 86 * group, size.buttonWidth, 34))
                    << button->getButtonText();
                ++column;
            }
        }
        EXPECT_EQ (shown, expected);
    }
}

TEST (PatchesPage, ButtonWritesItsPatchIntoEveryParameter)
{
    const struct
    {
        const char* button;
        int index;
        std::vector<std::pair<const char*, float>> spot; // values read off the published bank
    } cases[] {
        { "Sine", 18, { { "hull", 0.83f }, { "out", 0.33f }, { "levA", 0.0f } } },
        { "VEZOZID", 0, { { "waveA", 1.0f }, { "depth", 1800.0f }, { "a", 1.65f } } },
        { "Thin Pha", 13, { { "ring", 0.2f }, { "out", 0.65f } } },
        { "Swell", 14, { { "hull", 0.2f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        Page page;
        // Gives a parameter a value that the patch has to overwrite; a button that wrote only part
        // of its patch could leave 0.6 behind.
        test::set (page.processor.apvts, "sub", 0.6f);
        auto* button = page.button (c.button);
        ASSERT_NE (button, nullptr);

        for (int click = 0; click < 2; ++click) // a second click changes nothing
        {
            button->onClick();

            // The tolerance grows with values above 1: 0.18 for a depth of 1800, but 0.0001 for
            // amounts up to 1.
            for (const auto& [id, value] : c.spot)
                EXPECT_NEAR (test::get (page.processor.apvts, id), value, 1e-4f * juce::jmax (1.0f, value))
                    << id;
            // Compares with the complete table entry. The literal values above are still needed,
            // because they would catch a wrong number in the table itself, which this loop would
            // accept.
            for (const auto& [id, value] : SurlaPresets::factory()[(size_t) c.index])
                EXPECT_NEAR (test::get (page.processor.apvts, id.toRawUTF8()), value,
                             1e-4f * juce::jmax (1.0f, value))
                    << id;
            EXPECT_EQ (test::get (page.processor.apvts, "sub"), 0.0f);
        }

        // Patch buttons are momentary: after loading, none may be left toggled or be set to toggle
        // on a click.
        for (auto* b : page.buttons())
            EXPECT_FALSE (b->getToggleState() || b->getClickingTogglesState()) << b->getButtonText();
    }
}

TEST (PatchesPage, OnlyALeftClickLetGoOverAButtonLoadsItsPatch)
{
    // Unlike the direct onClick calls elsewhere, this sends each gesture to the button itself, so
    // the button decides whether it was a click. A gesture that is not one must leave the 0.6
    // untouched.
    for (const auto& gesture : test::buttonGestures())
    {
        SCOPED_TRACE (gesture.name);
        Page page;
        test::set (page.processor.apvts, "sub", 0.6f); // every factory patch sets it to 0
        auto* button = page.button ("Calm");
        ASSERT_NE (button, nullptr);
        test::perform (*button, gesture);
        EXPECT_EQ (test::get (page.processor.apvts, "sub"), gesture.isClick ? 0.0f : 0.6f);
    }
}

TEST (PatchesPage, LooksTheSameAfterAClick)
{
    Page page;
    const auto before = test::snapshot (*page.page, "page-patches");

    // Every button is a hairline outline around the page colour: none is selected.
    for (auto* button : page.buttons())
    {
        const auto b = button->getBounds();
        // Reads the middle of the top edge, where the outline must be clearly darker than the
        // page.
        EXPECT_LT (before.getPixelAt (b.getCentreX(), b.getY()).getRed(), SurlaColour::bg.getRed() - 20)
            << button->getButtonText();
        EXPECT_EQ (before.getPixelAt (b.getX() + 3, b.getY() + 3), SurlaColour::bg)
            << button->getButtonText();
    }

    // The click does load the patch, so parameters change while the page's picture must not.
    page.button ("Calm")->onClick();
    const auto after = test::snapshot (*page.page, "page-patches-after-click");
    int changed = 0;
    // Compares the two pictures pixel by pixel with no tolerance, so even a faint highlight left
    // on one button fails.
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            changed += before.getPixelAt (x, y) != after.getPixelAt (x, y);
    EXPECT_EQ (changed, 0);
}
