#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/SurlaVoice.h"
#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"
#include "presets/Randomizer.h"
#include "support/Render.h"

// The processor as the three threads of a live session use it at once: the audio thread renders,
// the editor's timer reads the live figures and the voices, and the host (or the patches page)
// saves and loads the state and writes patches. Run under ThreadSanitizer by scripts/sanitize.sh;
// in the plain build it checks that the session stays sound.
TEST (Concurrency, AudioKeepsRenderingWhileTheEditorReadsAndTheHostSavesLoadsAndAppliesPatches)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    constexpr int numBlocks = 1500; // 4 s of audio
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
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int k = 0; k < numBlocks; ++k)
            {
                midi.clear();
                if (k % 6 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (k * 7) % 48, 0.8f), k % blockSize);
                if (k % 6 == 3)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + ((k - 3) * 7) % 48), 0);
                if (k % 50 == 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (k / 50) % 2 == 0 ? 127 : 0),
                                   1);
                if (k % 9 == 0)
                    midi.addEvent (juce::MidiMessage::channelPressureChange (1, k % 128), 2);

                p.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            ++nonFinite;
            }
            playing = false;
        });

    std::thread editor (
        [&]
        {
            float left[SurlaAudioProcessor::kScopeSize], right[SurlaAudioProcessor::kScopeSize];
            while (playing)
            {
                const auto peak = p.outputPeak.load (std::memory_order_relaxed);
                int sounding = 0;
                for (auto* voice : p.voices)
                {
                    sounding += voice->isVoiceActive() ? 1 : 0;
                    const auto stage = voice->getStage();
                    if (stage < SurlaVoice::idle || stage > SurlaVoice::release)
                        ++figureFaults;
                }
                {
                    const juce::SpinLock::ScopedLockType lock (p.scopeLock);
                    std::copy (std::begin (p.scopeLeft), std::end (p.scopeLeft), left);
                    std::copy (std::begin (p.scopeRight), std::end (p.scopeRight), right);
                }
                for (int i = 0; i < SurlaAudioProcessor::kScopeSize; ++i)
                    if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                        ++figureFaults;
                if (! std::isfinite (peak) || peak < 0.0f || sounding > SurlaAudioProcessor::kNumVoices)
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
    EXPECT_GT (editorReads.load(), 10);
    EXPECT_GT (hostRounds.load(), 10);

    for (const auto& row : SurlaParam::table())
    {
        SCOPED_TRACE (row.id);
        const auto value = test::get (p.apvts, row.id);
        EXPECT_GE (value, row.minValue);
        EXPECT_LE (value, row.maxValue);
    }
}
