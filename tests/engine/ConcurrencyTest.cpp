// SPDX-License-Identifier: AGPL-3.0-or-later
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/voice/SurlaVoice.h"
#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"
#include "presets/Randomizer.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"
#include "ui/PluginEditor.h"

// The processor as the threads of a live session use it at once: the audio thread renders, the
// editor reads the live figures and the voices, and the host (or the patches page) saves and loads
// the state and writes patches. Run under ThreadSanitizer by scripts/sanitize.sh; in the plain
// build they check that the session stays sound.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

// The audio thread: notes, the sustain pedal and channel pressure for at least minBlocks blocks,
// and on until every other thread has done its share (othersDone), counting non-finite samples;
// clears `playing` when done. However slowly one thread runs beside the others, each of them
// does all its work while audio renders.
void play (SurlaAudioProcessor& p, int minBlocks, const std::function<bool()>& othersDone,
           std::atomic<bool>& playing, std::atomic<int>& nonFinite)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int k = 0; k < minBlocks || ! othersDone(); ++k)
    {
        midi.clear();
        if (k % 6 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (k * 7) % 48, 0.8f), k % blockSize);
        if (k % 6 == 3)
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + ((k - 3) * 7) % 48), 0);
        if (k % 50 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (k / 50) % 2 == 0 ? 127 : 0), 1);
        if (k % 9 == 0)
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, k % 128), 2);

        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    ++nonFinite;
    }
    playing = false;
}
} // namespace

TEST (Concurrency, AudioKeepsRenderingWhileTheEditorReadsAndTheHostSavesLoadsAndAppliesPatches)
{
    constexpr int minBlocks = 1500; // 4 s of audio
    constexpr int share = 200;      // editor reads and host rounds made while audio renders
    auto processor = test::makeProcessor (rate, blockSize, 29);
    auto& p = *processor;

    juce::MemoryBlock initialState;
    p.getStateInformation (initialState);

    std::atomic<bool> playing { true };
    std::atomic<int> nonFinite { 0 }, figureFaults { 0 }, badStates { 0 };
    std::atomic<int> editorReads { 0 }, hostRounds { 0 };

    std::thread audio (
        [&]
        {
            play (
                p, minBlocks, [&] { return editorReads >= share && hostRounds >= share; }, playing,
                nonFinite);
        });

    std::thread editor (
        [&]
        {
            while (playing)
            {
                const auto peak = p.takeOutputPeak();
                const auto sounding = p.getNumSoundingVoices();
                for (int i = 0; i < numVoices; ++i)
                {
                    const auto stage = p.getVoice (i).getStage();
                    if (stage < SurlaVoice::idle || stage > SurlaVoice::release)
                        ++figureFaults;
                }
                const auto scope = p.copyScope();
                for (int i = 0; i < SurlaAudioProcessor::kScopeSize; ++i)
                    if (! std::isfinite (scope.left[i]) || ! std::isfinite (scope.right[i]))
                        ++figureFaults;
                if (! std::isfinite (peak) || peak < 0.0f || sounding > numVoices)
                    ++figureFaults;
                ++editorReads;
                std::this_thread::yield();
            }
        });

    std::thread host (
        [&]
        {
            juce::Random random (5);
            juce::MemoryBlock saved;
            for (int round = 0; playing; ++round)
            {
                switch (round % 4)
                {
                    case 0:
                        SurlaPresets::apply (p.apvts, round % (int) SurlaPresets::factory().size());
                        break;
                    case 1:
                        SurlaPresets::randomize (p.apvts, random);
                        break;
                    case 2:
                        p.getStateInformation (saved);
                        if (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) ==
                            nullptr)
                            ++badStates;
                        break;
                    default:
                        p.setStateInformation (
                            round % 8 == 3 ? initialState.getData() : saved.getData(),
                            (int) (round % 8 == 3 ? initialState.getSize() : saved.getSize()));
                        break;
                }
                ++hostRounds;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    audio.join();
    editor.join();
    host.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (figureFaults.load(), 0);
    EXPECT_EQ (badStates.load(), 0);

    for (const auto& row : SurlaParam::table())
    {
        SCOPED_TRACE (row.id);
        const auto value = test::get (p.apvts, row.id);
        EXPECT_GE (value, row.minValue);
        EXPECT_LE (value, row.maxValue);
    }
}

namespace juce::detail
{
// The framework's message loop, one pending message at a time (its plug-in wrappers on Linux
// pump their message thread through it); false once nothing is pending.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

// The same session with the real editor on the message thread (this test's thread): its timer
// ticks, it paints, its randomize button and tabs are clicked, and the parameter changes that the
// host thread makes reach its sliders through the message queue. When everything stops, every
// slider shows its parameter's value.
TEST (Concurrency, TheEditorPaintsAndFollowsTheHostWhileAudioRenders)
{
    constexpr int minBlocks = 750; // 2 s of audio
    constexpr int share = 40;      // editor ticks and host rounds made while audio renders
    auto processor = test::makeProcessor (rate, blockSize, 31);
    auto& p = *processor;
    SurlaAudioProcessorEditor editor (p);
    editor.stopTimer(); // ticked by hand below, as often as the loop comes round

    std::atomic<bool> playing { true };
    std::atomic<int> nonFinite { 0 }, hostRounds { 0 }, ticks { 0 };
    std::thread audio (
        [&]
        {
            play (
                p, minBlocks, [&] { return ticks >= share && hostRounds >= share; }, playing, nonFinite);
        });

    std::thread host (
        [&]
        {
            juce::Random random (11);
            juce::MemoryBlock saved;
            const auto& table = SurlaParam::table();
            for (int round = 0; playing; ++round)
            {
                if (round % 16 == 5)
                {
                    p.getStateInformation (saved);
                }
                else if (round % 16 == 13)
                {
                    p.setStateInformation (saved.getData(), (int) saved.getSize());
                }
                else if (round % 16 == 9)
                {
                    SurlaPresets::apply (p.apvts, round % (int) SurlaPresets::factory().size());
                }
                else
                {
                    // automation: one parameter at a time, anywhere in its range
                    const auto& row = table[(size_t) random.nextInt ((int) table.size())];
                    p.apvts.getParameter (row.id)->setValueNotifyingHost (random.nextFloat());
                }
                ++hostRounds;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    juce::Image canvas (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    while (playing)
    {
        editor.timerCallback();
        {
            juce::Graphics g (canvas);
            editor.paintEntireComponent (g, false);
        }
        const int tick = ticks;
        if (tick % 7 == 3)
            editor.randomizeButton.onClick();
        if (tick % 11 == 5)
            editor.tabs.buttons[(tick / 11) % SurlaAudioProcessorEditor::kNumTabs]->onClick();
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }
        ++ticks;
    }
    audio.join();
    host.join();
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }

    EXPECT_EQ (nonFinite.load(), 0);

    int rows = 0;
    for (const auto& page : editor.paramPages)
    {
        for (auto* child : page->getChildren())
        {
            auto* row = dynamic_cast<ParamRow*> (child);
            if (row == nullptr)
                continue;
            const auto id = row->param->paramID;
            SCOPED_TRACE (id);
            const auto plain = test::get (p.apvts, id.toRawUTF8());
            EXPECT_NEAR (row->slider.getValue(), plain,
                         1e-4 * (row->slider.getMaximum() - row->slider.getMinimum()));
            EXPECT_EQ (row->valueText, row->param->getCurrentValueAsText());
            ++rows;
        }
    }
    EXPECT_EQ (rows, (int) SurlaParam::table().size());
}
