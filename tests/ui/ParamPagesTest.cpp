// SPDX-License-Identifier: AGPL-3.0-or-later
#include <functional>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "presets/FactoryPresets.h"
#include "presets/Randomizer.h"
#include "tests/support/Mouse.h"
#include "tests/support/Parameters.h"
#include "tests/support/Snapshot.h"
#include "ui/ParamTabPage.h"
#include "ui/SurlaColour.h"
#include "ui/SurlaLookAndFeel.h"

namespace
{
// Tests the parameter pages and their rows against a real processor: order and geometry, shortened
// names, value texts, the link between slider and parameter in both directions, and the painted
// result. Helpers flatten a page's children into entries or rows, and a rig builds the four pages
// under one parent that supplies the look-and-feel. A change enters through the processor or as a
// mouse event on a slider, and the test then checks that parameter, slider and text agree.
constexpr int pageWidth = 786; // the width the editor gives every page

// The page's children in display order: a heading as "# TEXT", a row as its parameter identifier.
struct Entry
{
    juce::String what;
    juce::Rectangle<int> bounds;
};

// Follows the child order, which is the order the page added them in, so a wrong order on the page
// shows up as a mismatch. Children of other types are skipped, and a row without a parameter is
// listed as "?" instead of being dereferenced.
std::vector<Entry> entriesOf (const juce::Component& page)
{
    std::vector<Entry> entries;
    for (auto* child : page.getChildren())
    {
        if (auto* label = dynamic_cast<SectionLabel*> (child))
            entries.push_back ({ "# " + label->text, label->getBounds() });
        else if (auto* row = dynamic_cast<ParamRow*> (child))
            entries.push_back (
                { row->param != nullptr ? row->param->paramID : juce::String ("?"), row->getBounds() });
    }
    return entries;
}

// The page keeps ownership of the rows; the pointers are good only while it lives.
std::vector<ParamRow*> rowsOf (const juce::Component& page)
{
    std::vector<ParamRow*> rows;
    for (auto* child : page.getChildren())
        if (auto* row = dynamic_cast<ParamRow*> (child))
            rows.push_back (row);
    return rows;
}

// The position is relative to the given component. The click count is 1 for a press or drag and 2
// for a double click.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks)
{
    return test::mouseEvent (component, position, juce::ModifierKeys::leftButtonModifier, clicks);
}

// Four parameter pages at the editor's width, under the editor's look-and-feel.
struct Pages
{
    // Declared first so that it is destroyed last: the pages are built on its parameter state, and
    // the parent uses the look-and-feel declared next.
    SurlaAudioProcessor processor;
    SurlaLookAndFeel lookAndFeel;
    juce::Component parent;
    std::vector<std::unique_ptr<ParamTabPage>> pages;

    Pages()
    {
        // Set on the parent alone; JUCE components without a look-and-feel of their own take their
        // parent's.
        parent.setLookAndFeel (&lookAndFeel);
        for (int tab = 0; tab < 4; ++tab)
        {
            pages.push_back (std::make_unique<ParamTabPage> (processor.apvts, tab));
            parent.addAndMakeVisible (*pages.back());
            // The height passed in does not matter: the page replaces it with the height its
            // contents need at this width, for example 440 for tab 0.
            pages.back()->setSize (pageWidth, 0);
        }
    }

    ~Pages()
    {
        // The pages go first, while their parent still exists; then the parent lets go of the
        // look-and-feel before that member is destroyed.
        pages.clear();
        parent.setLookAndFeel (nullptr);
    }

    std::vector<ParamRow*> allRows() const
    {
        std::vector<ParamRow*> rows;
        for (const auto& page : pages)
            for (auto* row : rowsOf (*page))
                rows.push_back (row);
        return rows;
    }

    // Returns null when no page shows the identifier. The tests use the result unchecked, so pass
    // only identifiers that appear on one of the four pages.
    ParamRow* row (const char* id) const
    {
        for (auto* r : allRows())
            if (r->param != nullptr && r->param->paramID == id)
                return r;
        return nullptr;
    }
};
} // namespace

TEST (ParamTabPage, HeightAtTheEditorsWidthFitsItsHeadingsAndRows)
{
    SurlaAudioProcessor processor;
    // Tab 7 is carried by no row: an empty page is 8 pixels high.
    const std::pair<int, int> expected[] { { 0, 440 }, { 1, 416 }, { 2, 347 }, { 3, 206 }, { 7, 8 } };
    // Each height is the last row's top plus its 33 pixels plus a margin of 4: tab 0 gives 403 +
    // 33 + 4 = 440 and tab 3 gives 169 + 33 + 4 = 206. With no rows only the two margins remain, 4
    // + 4 = 8.
    for (const auto& [tab, height] : expected)
    {
        SCOPED_TRACE (tab);
        ParamTabPage page (processor.apvts, tab);
        page.setSize (pageWidth, 0);
        EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, pageWidth, height));
    }
}

TEST (ParamTabPage, StacksItsTabsRowsUnderTheTablesHeadingsInTableOrder)
{
    struct Case
    {
        int tab;
        std::vector<std::pair<const char*, int>> entries; // heading or identifier, and its top
    };
    // The tops follow one rhythm. Rows are 33 apart; the row after a heading starts 39 lower (26
    // of heading and 13 of gap); a heading after a row starts 63 lower (33 of row and 30 of gap).
    // On tab 0, 202 + 63 = 265 and 265 + 39 = 304. Whatever comes first on a page starts at 4,
    // heading or row, without the larger gap.
    const Case cases[] {
        { 0,
          { { "waveA", 4 },
            { "widthA", 37 },
            { "levA", 70 },
            { "waveB", 103 },
            { "widthB", 136 },
            { "levB", 169 },
            { "detB", 202 },
            { "# MODULATION", 265 },
            { "ring", 304 },
            { "song", 337 },
            { "pwm", 370 },
            { "noise", 403 } } },
        { 1,
          { { "# IN SERIES, PER VOICE", 4 },
            { "surface", 43 },
            { "depth", 76 },
            { "glint", 109 },
            { "# FILTER ENVELOPE", 172 },
            { "fA", 211 },
            { "fD", 244 },
            { "# AFTER THE FILTER", 307 },
            { "hull", 346 },
            { "sub", 379 } } },
        { 2,
          { { "# VCA ENVELOPE", 4 },
            { "a", 43 },
            { "d", 76 },
            { "s", 109 },
            { "r", 142 },
            { "# EXPRESSION", 205 },
            { "bloom", 244 },
            { "track", 277 },
            { "touch", 310 } } },
        { 3,
          { { "flutter", 4 },
            { "ensemble", 37 },
            { "wide", 70 },
            { "reverb", 103 },
            { "bit", 136 },
            { "out", 169 } } },
    };

    SurlaAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tab);
        ParamTabPage page (processor.apvts, c.tab);
        page.setSize (pageWidth, 0);
        const auto entries = entriesOf (page);
        // Stops here on a different count, since the loop indexes both lists by the same position.
        ASSERT_EQ (entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            // The "#" put in front by entriesOf tells headings from rows, and so picks the
            // expected height, 26 or 33.
            const auto isHeading = entries[i].what.startsWith ("#");
            EXPECT_EQ (entries[i].what, c.entries[i].first);
            EXPECT_EQ (entries[i].bounds,
                       juce::Rectangle<int> (0, c.entries[i].second, pageWidth, isHeading ? 26 : 33));
        }
    }
}

TEST (ParamTabPage, NeverShowsTheOscillatorHeading)
{
    Pages pages;
    for (const auto& page : pages.pages)
        for (const auto& entry : entriesOf (*page))
            EXPECT_FALSE (entry.what.containsIgnoreCase ("oscillator")) << entry.what;
    // shownName returns capitals, so a search for the word in capitals is enough here, while
    // headings are searched in any case.
    for (auto* row : pages.allRows())
        EXPECT_FALSE (ParamRow::shownName (row->name).contains ("OSCILLATOR"));
}

TEST (ParamRow, ShortensOnlyTheOscillatorLettersOfWidthLevelAndDetune)
{
    // Covers both sides of the rule. The three names lose a final A or B in any letter case, but
    // "Wave A" keeps its letter, "Pulse Width C" has a letter that is not shortened, and "Level"
    // has none to lose. Everything else is only put in capitals, and an empty name stays empty.
    const std::pair<const char*, const char*> cases[] {
        { "Pulse Width A", "WIDTH" },
        { "Pulse Width B", "WIDTH" },
        { "Level A", "LEVEL" },
        { "Level B", "LEVEL" },
        { "Detune A", "DETUNE" },
        { "Detune B", "DETUNE" },
        { "pulse width a", "WIDTH" },
        { "Wave A", "WAVE A" },
        { "Pulse Width C", "PULSE WIDTH C" },
        { "Level", "LEVEL" },
        { "Lowpass", "LOWPASS" },
        { "Sweep attack", "SWEEP ATTACK" },
        { "PWM", "PWM" },
        { "", "" },
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ (ParamRow::shownName (name), shown) << name;
}

TEST (ParamRow, OscillatorsPageReadsItsShortenedLabels)
{
    Pages pages;
    juce::StringArray labels;
    for (auto* row : rowsOf (*pages.pages[0]))
        labels.add (ParamRow::shownName (row->name));
    // WIDTH and LEVEL each appear twice, so on the page only the order, below WAVE A or WAVE B,
    // tells them apart.
    EXPECT_EQ (labels.joinIntoString (","),
               "WAVE A,WIDTH,LEVEL,WAVE B,WIDTH,LEVEL,DETUNE,RING,SONG,PWM,NOISE");
}

TEST (ParamRow, SplitsItsWidthIntoLabelSliderGapAndValue)
{
    SurlaAudioProcessor processor;
    const auto& info = *SurlaParam::find ("glint");
    const struct
    {
        // The label takes 140 from the left, the value 78 from the right, with a gap of 20 before
        // it; the slider gets the rest, 786 - 140 - 20 - 78 = 548. At 238 nothing is left for the
        // slider. At 100 the label takes the whole width and the other parts become empty instead
        // of negative.
        int width;
        juce::Rectangle<int> label, slider, value;
    } cases[] {
        { pageWidth, { 0, 0, 140, 33 }, { 140, 4, 548, 25 }, { 708, 0, 78, 33 } },
        { 238, { 0, 0, 140, 33 }, { 140, 4, 0, 25 }, { 160, 0, 78, 33 } },
        { 100, { 0, 0, 100, 33 }, { 100, 4, 0, 25 }, { 100, 0, 0, 33 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        ParamRow row (processor.apvts, info);
        row.setSize (c.width, 33);
        EXPECT_EQ (row.labelArea, c.label);
        EXPECT_EQ (row.slider.getBounds(), c.slider);
        EXPECT_EQ (row.valueArea, c.value);
    }
}

TEST (ParamRow, UnknownIdentifierGivesAnUnboundSliderWithoutText)
{
    SurlaAudioProcessor processor;
    // No parameter has this identifier, so the row has nothing to bind to and must still be
    // constructible.
    const SurlaParam::Info info { "nope", "Nope", 0.0f, 1.0f, 0.5f, SurlaParam::percent, 0, nullptr, nullptr };
    ParamRow row (processor.apvts, info);
    row.setSize (pageWidth, 33);
    EXPECT_EQ (row.param, nullptr);
    EXPECT_TRUE (row.valueText.isEmpty());
    const auto before = test::get (processor.apvts, "glint");
    // The synchronous notification runs the slider's callbacks inside this call, so a stray write
    // to a parameter or to the text would already be visible below.
    row.slider.setValue (row.slider.getMaximum(), juce::sendNotificationSync);
    EXPECT_TRUE (row.valueText.isEmpty());
    EXPECT_EQ (test::get (processor.apvts, "glint"), before);
}

TEST (ParamRow, StartsAtTheParametersDefaultAndItsText)
{
    Pages pages;
    // The sample spans the different ways of writing a value: a waveform name with a percentage,
    // cents, Hz and kHz, milliseconds and seconds, and a plain percentage.
    const std::pair<const char*, const char*> texts[] {
        { "waveA", "saw 40%" }, { "detB", "7 ct" }, { "depth", "3.8 kHz" }, { "surface", "220 Hz" },
        { "fA", "50 ms" },      { "r", "1.10 s" },  { "out", "75%" },
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ (pages.row (id)->valueText, text) << id;

    for (auto* row : pages.allRows())
    {
        const auto& info = *SurlaParam::find (row->param->paramID.toRawUTF8());
        // The tolerance is a ten-thousandth of the parameter's own range, so a frequency in Hz and
        // a 0 to 1 amount are held to the same relative precision. The range limits below must
        // match exactly.
        EXPECT_NEAR (row->slider.getValue(), info.defaultValue, 1e-4 * (info.maxValue - info.minValue))
            << info.id;
        EXPECT_EQ (row->slider.getMinimum(), info.minValue) << info.id;
        EXPECT_EQ (row->slider.getMaximum(), info.maxValue) << info.id;
    }
}

TEST (ParamRow, SliderAndValueTextFollowEveryWayTheParameterChanges)
{
    struct Case
    {
        const char* how;
        std::function<void (SurlaAudioProcessor&)> change;
        const char* id;   // a parameter the change moves
        const char* text; // its value text afterwards, or nullptr when drawn at random
    };
    // Each entry names a single parameter to watch, so the Sine patch appears twice, to check two
    // of the values it moves.
    const Case cases[] {
        { "host sets a value", [] (auto& p) { test::set (p.apvts, "depth", 1234.0f); }, "depth", "1.2 kHz" },
        { "factory patch Sine", [] (auto& p) { SurlaPresets::apply (p.apvts, 18); }, "hull", "83%" },
        { "factory patch Sine", [] (auto& p) { SurlaPresets::apply (p.apvts, 18); }, "out", "33%" },
        { "randomize",
          [] (auto& p)
          {
              // The fixed seed makes the patch the same on each run; the test relies only on the
              // text changing, not on a particular value.
              p.setRandomSeed (7);
              p.randomizePatch();
          },
          "waveA", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        Pages pages;
        auto* moved = pages.row (c.id);
        const auto before = moved->valueText;

        // No message loop runs between this call and the checks, so the rows must have followed by
        // the time it returns.
        c.change (pages.processor);

        if (c.text != nullptr)
        {
            EXPECT_EQ (moved->valueText, c.text);
        }
        // Guards against a change that happens to leave the watched row as it was, in which case
        // the other checks would prove little.
        EXPECT_NE (moved->valueText, before);
        // Goes through the rows of all four pages, not just the watched one, because a patch or a
        // randomize moves many parameters at once.
        for (auto* row : pages.allRows())
        {
            const auto id = row->param->paramID;
            const auto plain = test::get (pages.processor.apvts, id.toRawUTF8());
            EXPECT_NEAR (row->slider.getValue(), plain,
                         1e-4 * (row->slider.getMaximum() - row->slider.getMinimum()))
                << id;
            EXPECT_EQ (row->valueText, row->param->getCurrentValueAsText()) << id;
        }
    }
}

TEST (ParamRow, DraggingTheSliderSetsTheParameter)
{
    Pages pages;
    auto* row = pages.row ("glint");
    auto& slider = row->slider;
    const auto y = (float) slider.getHeight() * 0.5f;

    // The look-and-feel's track runs over the slider's width less a thumb margin at each end.
    slider.mouseDown (mouseAt (slider, { (float) slider.getWidth() * 0.5f, y }, 1));
    EXPECT_NEAR (test::get (pages.processor.apvts, "glint"), 0.5f, 0.01f);
    EXPECT_EQ (row->valueText, "50%");

    // The pointer ends 40 pixels past the right edge, so the value has to stop at exactly the
    // maximum.
    slider.mouseDrag (mouseAt (slider, { (float) slider.getWidth() + 40.0f, y }, 1));
    slider.mouseUp (mouseAt (slider, { (float) slider.getWidth() + 40.0f, y }, 1));
    EXPECT_EQ (test::get (pages.processor.apvts, "glint"), 1.0f);
    EXPECT_EQ (row->valueText, "100%");
}

TEST (ParamRow, DoubleClickReturnsTheParameterToItsDefault)
{
    const std::pair<const char*, const char*> cases[] {
        { "glint", "38%" }, { "depth", "3.8 kHz" }, { "r", "1.10 s" }, { "waveB", "saw 40%" }
    };
    for (const auto& [id, text] : cases)
    {
        SCOPED_TRACE (id);
        Pages pages;
        const auto& info = *SurlaParam::find (id);
        // Starts from the maximum, so that the double click has something to undo; the assertion
        // on the text confirms the row is away from its default.
        test::set (pages.processor.apvts, id, info.maxValue);
        auto* row = pages.row (id);
        ASSERT_NE (row->valueText, text);

        // The point lies near the left end, about 2% along, so for "glint" a value taken from the
        // position could not pass for its default of 38%.
        row->slider.mouseDoubleClick (mouseAt (row->slider, { 10.0f, 10.0f }, 2));

        EXPECT_NEAR (test::get (pages.processor.apvts, id), info.defaultValue, 1e-4f * info.maxValue);
        EXPECT_EQ (row->valueText, text);
    }
}

namespace
{
// The accent is the page's only blue: grey ink and the page colour have blue at or below red.
bool isAccentInk (juce::Colour pixel)
{
    // The margin of 15 also leaves out edge pixels that the accent covers only faintly.
    return (int) pixel.getBlue() - (int) pixel.getRed() > 15;
}

// Pixels in the rectangle for which the predicate holds.
int count (const juce::Image& image, juce::Rectangle<int> area,
           const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    // Clipping keeps the scan inside the image; an area wholly outside becomes empty and counts 0.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y));
    return n;
}
} // namespace

TEST (ParamTabPage, PaintsNamesLeftValuesRightAndOneThumbPerRow)
{
    Pages pages;
    const char* names[] { "oscillators", "filter", "envelope", "master" };
    // The limit separates ink lettering and the thumb's outline from the pale track line, which
    // must not count as dark.
    const auto dark = [] (juce::Colour p) { return p.getBrightness() < 0.45f; };

    for (int tab = 0; tab < 4; ++tab)
    {
        SCOPED_TRACE (names[tab]);
        auto& page = *pages.pages[(size_t) tab];
        const auto image = test::snapshot (page, juce::String ("page-") + names[tab]);

        // Value texts are the only accent ink, and all of it sits in the value column.
        EXPECT_EQ (count (image, { 0, 0, 700, page.getHeight() }, isAccentInk), 0);

        for (auto* row : rowsOf (page))
        {
            SCOPED_TRACE (row->param->paramID);
            const auto r = row->getBounds();
            // The value column is the last 78 pixels, from 708 to 786. Asking for more than 10
            // accent pixels in each row catches one whose value was not drawn.
            EXPECT_GT (count (image, { 708, r.getY(), 78, r.getHeight() }, isAccentInk), 10);
            EXPECT_GT (count (image, { 0, r.getY(), 140, r.getHeight() }, dark), 10);

            // The thumb is the only dark mark over the track; it stands where the value puts it.
            const auto& slider = row->slider;
            // The slider reports positions relative to itself, and it starts 140 pixels into the
            // row, after the label.
            const auto thumbX = 140 + juce::roundToInt (slider.getPositionOfValue (slider.getValue()));
            const juce::Rectangle<int> track (140, r.getY(), 548, r.getHeight());
            // A box 15 pixels wide, 7 on each side of the thumb's centre.
            const juce::Rectangle<int> thumb (thumbX - 7, r.getY(), 15, r.getHeight());
            EXPECT_GT (count (image, thumb, dark), 10);
            // Equal counts mean that no dark pixel of the track lies outside the thumb's box. The
            // box is cut to the track because a thumb near either end can reach beyond it, into
            // the label or the gap.
            EXPECT_EQ (count (image, track, dark), count (image, thumb.getIntersection (track), dark));
        }
    }
}
