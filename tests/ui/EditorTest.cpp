// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/voice/SurlaVoice.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"
#include "ui/PluginEditor.h"
#include "ui/SurlaColour.h"

namespace
{
// Drives the editor against a real processor with its timer stopped, so ticks happen when a test
// calls them. Levels enter either as a constant block handed to publishLiveFigures or as MIDI
// rendered through the processor; timerCallback then carries them to the activity bar, the output
// meter, the voices readout and the wave field, whose values are read back directly. A tick has to
// follow the audio it is meant to show. The layout, tab and painting tests need no audio and look
// at component bounds, visibility and snapshot pixels.
struct EditorRig
{
    // With the timer left running, a tick of its own could take the held peak or advance the wave
    // field between two steps of a test.
    EditorRig() : processor (test::makeProcessor (48000.0, 512)), editor (*processor) { editor.stopTimer(); }

    /** Hands the processor's live figures a block of steady levels, a scope's length, as if it had
        played it: the scope rings fill with them and the peak holds the larger. */
    void showLevels (float left, float right)
    {
        juce::AudioBuffer<float> block (2, SurlaAudioProcessor::kScopeSize);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), left, block.getNumSamples());
        juce::FloatVectorOperations::fill (block.getWritePointer (1), right, block.getNumSamples());
        processor->publishLiveFigures (block);
    }

    // Must stay declared before the editor: the editor is built from this processor, and members
    // are destroyed in reverse order, so the editor goes first.
    std::unique_ptr<SurlaAudioProcessor> processor;
    SurlaAudioProcessorEditor editor;
};
} // namespace

TEST (Editor, LaysOutEveryChildAtItsFixedPlace)
{
    EditorRig rig;
    auto& e = rig.editor;
    ASSERT_EQ (e.getWidth(), 1140);
    ASSERT_EQ (e.getHeight(), 661);

    // Rectangles are x, y, width, height. Neighbours depend on one another: the output readout
    // ends at 992 + 48 = 1040, exactly where the meter begins.
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] {
        { &e.wordmark, { 36, 35, 254, 46 } },       { &e.blurb, { 36, 96, 254, 44 } },
        { &e.aboutButton, { 36, 150, 122, 27 } },   { &e.randomizeButton, { 36, 184, 122, 27 } },
        { &e.waveField, { 36, 220, 254, 175 } },    { &e.mark, { 7, 413, 269, 248 } },
        { &e.activityBar, { 316, 49, 542, 24 } },   { &e.voicesReadout, { 874, 49, 104, 24 } },
        { &e.outReadout, { 992, 49, 48, 24 } },     { &e.outMeter, { 1040, 54, 62, 14 } },
        { &e.tabs, { 316, 117, 788, 26 } },
    };
    for (const auto& [child, bounds] : expected)
        EXPECT_EQ (child->getBounds(), bounds) << child->getName() << " " << bounds.toString();

    // The tallest page, 440, is still shorter than the 464-pixel viewport, so no page needs
    // vertical scrolling. The viewports end at 197 + 464 = 661, the editor's bottom edge.
    const int pageHeights[] { 440, 416, 347, 206, 356 };
    for (int i = 0; i < SurlaAudioProcessorEditor::kNumTabs; ++i)
    {
        EXPECT_EQ (e.viewports[(size_t) i]->getBounds(), juce::Rectangle<int> (316, 197, 788, 464)) << i;
        const auto* page = e.viewports[(size_t) i]->getViewedComponent();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getWidth(), 786) << i;
        EXPECT_EQ (page->getHeight(), pageHeights[i]) << i;
    }
    EXPECT_FALSE (e.isResizable());
}

TEST (Editor, TabClicksShowExactlyOnePage)
{
    EditorRig rig;
    auto& e = rig.editor;
    // Collects the indices of all visible viewports, so comparing the whole vector fails both when
    // the chosen page is hidden and when a second one stays visible.
    const auto visible = [&]
    {
        std::vector<int> shown;
        for (int i = 0; i < SurlaAudioProcessorEditor::kNumTabs; ++i)
            if (e.viewports[(size_t) i]->isVisible())
                shown.push_back (i);
        return shown;
    };

    EXPECT_EQ (visible(), std::vector<int> { 0 });
    // The repeated 1 checks that clicking the selected tab leaves its page showing, and the final
    // 0 that the first page can come back.
    for (int tab : { 4, 1, 1, 3, 0 })
    {
        e.tabs.buttons[tab]->onClick();
        EXPECT_EQ (visible(), std::vector<int> { tab });
    }
}

TEST (Editor, TimerClampsThePeakAndCountsSoundingVoices)
{
    EditorRig rig;
    auto& e = rig.editor;

    // The held peak is the larger magnitude, 1.7 from the left channel, which the tick limits to 1
    // for both displays.
    rig.showLevels (1.7f, -0.5f);
    e.timerCallback();
    EXPECT_EQ (e.activityBar.level, 1.0f);
    EXPECT_EQ (e.outMeter.level, 1.0f);

    rig.showLevels (0.2f, 1.0005f); // clamps to 1 again: no change
    e.timerCallback();
    EXPECT_EQ (e.activityBar.level, 1.0f);

    // Silence has to show as exactly 0 at the very next tick, so the 1.0005 held for the previous
    // tick must not linger.
    rig.showLevels (0.0f, 0.0f);
    e.timerCallback();
    EXPECT_EQ (e.activityBar.level, 0.0f);
    EXPECT_EQ (e.voicesReadout.value, "0");

    juce::MidiBuffer chord;
    // Eight notes, 48 to 55, start at sample 0 and get no note-off, so all of them still sound
    // after the four blocks of 512.
    for (int note = 48; note < 56; ++note)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
    test::render (*rig.processor, chord, 2048, 512);
    e.timerCallback();
    EXPECT_EQ (e.voicesReadout.value, "8");
    EXPECT_EQ (e.outReadout.value, "");
}

TEST (Editor, MetersShowAPeakThatCameBetweenTwoTicks)
{
    // At 48 kHz in blocks of 256 a tick comes every six blocks: a short burst with the shortest
    // release in the first of them must still show at the tick after the sixth.
    constexpr int blockSize = 256;
    EditorRig rig;
    auto& p = *rig.processor;
    auto& e = rig.editor;
    test::set (p.apvts, test::effectsOff());
    test::set (p.apvts, { { "a", 0.0f }, { "r", 0.0f }, { "out", 0.15f } });
    // Renders 4800 samples without notes and ticks once, so the peak measured later can come only
    // from the burst.
    test::render (p, {}, test::samples (0.1, 48000.0), blockSize);
    e.timerCallback();
    ASSERT_EQ (e.outMeter.level, 0.0f);

    juce::MidiBuffer burst;
    for (auto note : { 48, 55, 60, 64 })
    {
        burst.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
        // Sample 256 is the first of the second block, so the notes are held for exactly the first
        // block.
        burst.addEvent (juce::MidiMessage::noteOff (1, note), blockSize);
    }
    std::vector<float> blockPeaks;
    test::render (p, burst, 6 * blockSize, blockSize, 2,
                  [&] (int, const juce::AudioBuffer<float>& block)
                  { blockPeaks.push_back (juce::jmax (test::peak (block, 0), test::peak (block, 1))); });
    const auto loudest = *std::max_element (blockPeaks.begin(), blockPeaks.end());
    // Below 1 the clamp changes nothing, which lets the levels be compared with the raw peak for
    // exact equality.
    ASSERT_LT (loudest, 1.0f);
    // The last block has to be under half the loudest; otherwise a meter that looked only at the
    // latest block could pass too.
    ASSERT_LT (blockPeaks.back(), 0.5f * loudest) << "the burst has died away by the tick";

    e.timerCallback();
    EXPECT_EQ (e.activityBar.level, loudest);
    EXPECT_EQ (e.outMeter.level, loudest);

    // Six more blocks without new notes. If the previous tick had not cleared the held peak, the
    // meter would still show the burst.
    test::render (p, {}, 6 * blockSize, blockSize);
    e.timerCallback();
    EXPECT_LT (e.outMeter.level, blockPeaks.back()) << "the next tick shows only its own blocks";
}

TEST (Editor, WaveFieldRisesFastAndFallsAtItsReleaseRates)
{
    EditorRig rig;
    auto& w = rig.editor.waveField;

    // A steady mono level of 0.2: mid target 0.7, side 0, edge the single step from 0 to 0.2.
    rig.showLevels (0.2f, 0.2f);
    rig.editor.timerCallback();
    // Each value rises from 0 by a share of the gap to its target: mid takes 0.3 of 0.7, giving
    // 0.21, and edge takes 0.1 of 0.2 / 512 * 9, about 0.00035.
    EXPECT_NEAR (w.mid, 0.7f * 0.3f, 1.0e-6f);
    EXPECT_EQ (w.side, 0.0f);
    EXPECT_NEAR (w.edge, 0.2f / 512.0f * 9.0f * 0.1f, 1.0e-7f);
    // The phase step uses mid after it has moved: 0.012 + 0.055 * 0.21 = 0.02355. With the old mid
    // of 0 it would be 0.012.
    EXPECT_NEAR (w.phase, 0.012f + 0.055f * w.mid, 1.0e-6f);

    // Opposite channels: all side, no mid.
    const auto targets = SurlaAudioProcessorEditor::analyseScope (std::vector<float> (512, 0.1f).data(),
                                                                   std::vector<float> (512, -0.1f).data(), 512);
    EXPECT_EQ (targets.mid, 0.0f);
    EXPECT_NEAR (targets.side, 0.5f, 1.0e-6f);

    // Silence: mid falls by 0.075 of what is left per tick; the phase keeps turning.
    rig.showLevels (0.0f, 0.0f);
    const auto before = w.mid;
    const auto phaseBefore = w.phase;
    rig.editor.timerCallback();
    // From 0.21 one silent tick leaves 0.21 * 0.925 = 0.19425.
    EXPECT_NEAR (w.mid, before * (1.0f - 0.075f), 1.0e-6f);
    EXPECT_GT (w.phase, phaseBefore);
    // The fall is geometric and does not reach 0 in one step, hence many ticks and a small bound
    // rather than equality: 0.925 to the power 400 is about 3e-14.
    for (int tick = 0; tick < 400; ++tick)
        rig.editor.timerCallback();
    EXPECT_LT (w.mid, 1.0e-6f);
    EXPECT_LT (w.edge, 1.0e-6f);
}

TEST (Editor, PaintsThePanelTheDividerAndTheSelectedTabUnderline)
{
    EditorRig rig;
    // At scale 1 a pixel in the image has the same coordinates as in the editor.
    const auto image = rig.editor.createComponentSnapshot (rig.editor.getLocalBounds(), true, 1.0f);

    EXPECT_EQ (image.getPixelAt (10, 300), SurlaColour::sidebarBg);    // the sidebar panel
    EXPECT_EQ (image.getPixelAt (300, 20), SurlaColour::bg);           // the page
    const auto divider = image.getPixelAt (290, 300);                  // the hairline on the panel's edge
    EXPECT_NE (divider, SurlaColour::bg);
    EXPECT_NE (divider, SurlaColour::sidebarBg);
    EXPECT_EQ (image.getPixelAt (290, 20), SurlaColour::bg);           // the divider starts 45 px down
    EXPECT_EQ (image.getPixelAt (289, 20), SurlaColour::sidebarBg);
    // The tab strip covers rows 117 to 142, so the underline and the rule are both read on its
    // last row; x = 1100 is still inside its right edge at 1104.
    EXPECT_EQ (image.getPixelAt (321, 142), SurlaColour::ink);         // under the first, selected tab
    EXPECT_EQ (image.getPixelAt (1100, 142), juce::Colour (0xffc9c9c9)); // the rule past the last tab
}
