// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/PluginEditor.h"

#include <cmath>

#include "ui/SurlaColour.h"

namespace
{
// About 30 ticks a second.
constexpr int timerMilliseconds = 33;
// Compared with the level last drawn, not with the previous tick, so slow drift still shows: from
// 0.5000 a peak of 0.5006 is skipped, but 0.5012 is stored and painted.
constexpr float levelEpsilon = 0.001f;

// Layout, in pixels.
constexpr int marginTop = 49, marginSide = 36, sidebarWidth = 254, gutter = 26;
// The panel's right edge is marginSide + sidebarWidth (36 + 254 = 290), written out by hand, so it
// has to change along with either of them. The gutter lies to its right.
constexpr int sidebarPanelRight = 290, dividerTop = 45;

// Wave display: gains from the scope's RMS to the targets.
constexpr float midGain = 3.5f, sideGain = 5.0f, edgeGain = 9.0f;

float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }
} // namespace

const char* SurlaAudioProcessorEditor::productPage()
{
    return "https://surla.audio/machines/instr_surla.html";
}

SurlaAudioProcessorEditor::SurlaAudioProcessorEditor (SurlaAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , aboutButton (juce::String::fromUTF8 ("ABOUT \xe2\x86\x92"), SurlaColour::ink.withAlpha ((juce::uint8) 0x80))
    , randomizeButton ("RANDOMIZE", SurlaColour::ink)
    , voicesReadout ("VOICES", "0")
    , outReadout ("OUT", {})
{
    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (wordmark);
    addAndMakeVisible (blurb);
    addAndMakeVisible (aboutButton);
    aboutButton.onClick = [] { juce::URL (productPage()).launchInDefaultBrowser(); };
    addAndMakeVisible (randomizeButton);
    randomizeButton.onClick = [this] { processor.randomizePatch(); };
    addAndMakeVisible (waveField);
    addAndMakeVisible (mark);
    addAndMakeVisible (activityBar);
    addAndMakeVisible (voicesReadout);
    addAndMakeVisible (outReadout);
    addAndMakeVisible (outMeter);

    const char* const tabDefs[kNumTabs] { "Oscillators", "Filter", "Envelope", "Master", "Patches" };
    const int paramTabs[4] { 0, 1, 2, 3 };

    for (int i = 0; i < kNumTabs; ++i)
    {
        tabs.addTab (tabDefs[i]);

        juce::Component* page = nullptr;
        // The first four tabs are parameter pages; the last one is the patches page, which is
        // built from the processor itself instead of its parameter state.
        if (i < 4)
        {
            paramPages[(size_t) i] = std::make_unique<ParamTabPage> (processor.apvts, paramTabs[i]);
            page = paramPages[(size_t) i].get();
        }
        else
        {
            patchesPage = std::make_unique<PatchesPage> (processor);
            page = patchesPage.get();
        }

        auto& viewport = viewports[(size_t) i];
        viewport = std::make_unique<juce::Viewport>();
        // False leaves ownership with paramPages and patchesPage; with true the viewport would
        // delete the page as well.
        viewport->setViewedComponent (page, false);
        viewport->setScrollBarsShown (true, false);
        // Added hidden, so that only the page chosen below shows.
        addChildComponent (*viewport);
    }

    // The tab row selects its first tab without calling onTabChanged, so the matching page has to
    // be shown here.
    viewports[0]->setVisible (true);

    addAndMakeVisible (tabs);
    tabs.onTabChanged = [this] (int index)
    {
        for (int k = 0; k < kNumTabs; ++k)
            viewports[(size_t) k]->setVisible (k == index);
    };

    // This calls resized() at once, and resized() dereferences each viewport, so the loop above
    // must have filled them all.
    setSize (kWidth, kHeight);
    setResizable (false, false);
    startTimer (timerMilliseconds);
}

SurlaAudioProcessorEditor::~SurlaAudioProcessorEditor()
{
    stopTimer();
    // The look-and-feel is a member and is destroyed before the Component base class, so it must
    // be detached while both still exist.
    setLookAndFeel (nullptr);
}

void SurlaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (SurlaColour::bg);
    g.setColour (SurlaColour::sidebarBg);
    g.fillRect (0, 0, sidebarPanelRight, getHeight());
    g.setColour (SurlaColour::line);
    g.drawLine ((float) sidebarPanelRight, (float) dividerTop, (float) sidebarPanelRight, (float) (getHeight() + 4), 1.0f);
}

// Each removeFrom call cuts a strip off the remaining rectangle, so the order of the calls is the
// order on screen, and changing one height moves everything cut after it.
void SurlaAudioProcessorEditor::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (marginTop);
    area.removeFromLeft (marginSide);
    area.removeFromRight (marginSide);

    auto sidebar = area.removeFromLeft (sidebarWidth);
    area.removeFromLeft (gutter);
    auto content = area;

    // The shift up by 14 moves only the lettering; the strips below keep their places.
    wordmark.setBounds (sidebar.removeFromTop (46).translated (0, -14));
    sidebar.removeFromTop (1);
    blurb.setBounds (sidebar.removeFromTop (54).withHeight (44));
    // Half the sidebar less a 10 pixel gap: (254 - 10) / 2 = 122. Both buttons use this width, one
    // above the other.
    const auto pillWidth = (sidebar.getWidth() - 10) / 2;
    aboutButton.setBounds (sidebar.removeFromTop (27).withWidth (pillWidth));
    sidebar.removeFromTop (7);
    randomizeButton.setBounds (sidebar.removeFromTop (27).withWidth (pillWidth));
    sidebar.removeFromTop (9);
    waveField.setBounds (sidebar.removeFromTop (175));
    sidebar.removeFromTop (38);
    // Only 228 pixels are left at the fixed window height (612 - 384), and removeFromTop stops at
    // what remains, so the strip ends exactly at the window's bottom edge.
    const auto markStrip = sidebar.removeFromTop (243);
    // Placed in window coordinates, wider than the sidebar column and starting 20 pixels above its
    // strip; the added height keeps the bottom edge where it was.
    mark.setBounds (7, markStrip.getY() - 20, 269, markStrip.getHeight() + 20);

    auto header = content.removeFromTop (68);
    auto status = header.removeFromTop (24);
    auto stats = status.removeFromRight (230);
    activityBar.setBounds (status.withTrimmedRight (16));
    voicesReadout.setBounds (stats.removeFromLeft (104));
    stats.removeFromLeft (14);
    outReadout.setBounds (stats.removeFromLeft (48));
    outMeter.setBounds (stats.removeFromLeft (62).reduced (0, 5));

    tabs.setBounds (content.removeFromTop (26));
    content.removeFromTop (54);

    for (auto& viewport : viewports)
    {
        viewport->setBounds (content);
        // Only the width is imposed, 2 pixels short of the viewport. The position is kept so that
        // a scrolled page stays put, and the height because the page sets its own.
        if (auto* page = viewport->getViewedComponent())
            page->setBounds (page->getX(), page->getY(), content.getWidth() - 2, page->getHeight());
    }
}

// Reduces one scope copy to three targets from 0 to 1: loudness of the mid signal, loudness of the
// side signal, and the mean step between neighbouring mid samples, which grows with brightness as
// well as level. With left at 0.2 and right at 0, mid and side are both 0.1 and give 0.35 and 0.5.
SurlaAudioProcessorEditor::ScopeTargets
    SurlaAudioProcessorEditor::analyseScope (const float* left, const float* right, int numSamples)
{
    double sumMid = 0.0, sumSide = 0.0, sumDelta = 0.0;
    // Starting from zero counts the first sample as a step up from silence.
    float previousMid = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto m = (left[i] + right[i]) * 0.5f;
        const auto s = (left[i] - right[i]) * 0.5f;
        sumMid += (double) m * m;
        sumSide += (double) s * s;
        sumDelta += std::abs (m - previousMid);
        previousMid = m;
    }

    // With no samples the sums are zero, and dividing by 1 gives zero targets instead of NaN.
    const auto n = (double) juce::jmax (1, numSamples);
    return { clamp01 ((float) std::sqrt (sumMid / n) * midGain),
             clamp01 ((float) std::sqrt (sumSide / n) * sideGain),
             clamp01 ((float) (sumDelta / n) * edgeGain) };
}

void SurlaAudioProcessorEditor::timerCallback()
{
    // One read serves both widgets: taking the peak starts the next interval.
    const auto peak = clamp01 (processor.takeOutputPeak());
    if (std::abs (peak - activityBar.level) > levelEpsilon)
    {
        activityBar.level = peak;
        activityBar.repaint();
    }

    // Compared as text, so the readout repaints only when the shown number changes.
    const auto voicesText = juce::String (processor.getNumSoundingVoices());
    if (voicesText != voicesReadout.value)
    {
        voicesReadout.value = voicesText;
        voicesReadout.repaint();
    }

    if (std::abs (peak - outMeter.level) > levelEpsilon)
    {
        outMeter.level = peak;
        outMeter.repaint();
    }

    // The copy is taken under the lock; the analysis runs after it is released.
    const auto scope = processor.copyScope();
    // Called on every tick, with no threshold, unlike the widgets above.
    waveField.follow (analyseScope (scope.left, scope.right, SurlaAudioProcessor::kScopeSize));
}
