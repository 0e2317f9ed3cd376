// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <array>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"
#include "ui/AboutButton.h"
#include "ui/ActivityBar.h"
#include "ui/OutMeter.h"
#include "ui/ParamTabPage.h"
#include "ui/PatchesPage.h"
#include "ui/QuillfenMark.h"
#include "ui/SidebarBlurb.h"
#include "ui/StatReadout.h"
#include "ui/SurlaLookAndFeel.h"
#include "ui/TabButtonRow.h"
#include "ui/WaveField.h"
#include "ui/Wordmark.h"

/** The plug-in's window content, a fixed 1140 x 661: the sidebar (lettering, description, about and
    randomize buttons, wave display, mark) and the content column (status strip, tabs, one scrolling
    page per tab). Created by the processor on the message thread; a 33 ms timer polls the
    processor's live figures and feeds the status widgets and the wave display.
*/
class SurlaAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int kWidth = 1140;
    static constexpr int kHeight = 661;
    static constexpr int kNumTabs = 5;

    explicit SurlaAudioProcessorEditor (SurlaAudioProcessor& processor);
    ~SurlaAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Where the about link leads. */
    static const char* productPage();

    /** What one tick makes of the scope rings: the wave display's targets. */
    using ScopeTargets = WaveField::Targets;
    static ScopeTargets analyseScope (const float* left, const float* right, int numSamples);

private:
    SurlaAudioProcessor& processor;
    SurlaLookAndFeel lookAndFeel;

public:
    // The children, public for tests and the snapshot tool; the editor alone writes them.
    Wordmark wordmark;
    SidebarBlurb blurb;
    AboutButton aboutButton;
    AboutButton randomizeButton;
    WaveField waveField;
    QuillfenMark mark;
    ActivityBar activityBar;
    StatReadout voicesReadout;
    StatReadout outReadout;
    OutMeter outMeter;
    TabButtonRow tabs;
    std::array<std::unique_ptr<juce::Viewport>, kNumTabs> viewports;
    std::array<std::unique_ptr<ParamTabPage>, 4> paramPages;
    std::unique_ptr<PatchesPage> patchesPage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SurlaAudioProcessorEditor)
};
