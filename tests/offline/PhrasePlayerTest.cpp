// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "offline/MidiInput.h"
#include "offline/OfflineRender.h"
#include "support/AllocationCounter.h"

namespace
{
struct PlayerCase
{
    int blockSize;
    int sampleRate;
};

/** Notes, sparse at first, and a late block dense with controller changes and system exclusive
    messages of several sizes, so that a MIDI buffer sized by the first blocks would have to grow.
    Messages are kept to 8 bytes: the framework's synthesiser copies longer ones to the heap when it
    reads them, inside the processor. */
std::vector<juce::MidiMessage> busyMessages (double sampleRate, int blockSize)
{
    const auto at = [sampleRate] (double sample) { return sample / sampleRate; };

    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < 8; ++i)
    {
        const auto start = 2.0 * i * blockSize + i % blockSize;
        messages.push_back (
            juce::MidiMessage::noteOn (1, 48 + i, (juce::uint8) 100).withTimeStamp (at (start)));
        messages.push_back (juce::MidiMessage::noteOff (1, 48 + i).withTimeStamp (at (start + blockSize)));
    }

    const auto denseSeconds = at (20.0 * blockSize + 1.0);
    for (int i = 0; i < 200; ++i)
    {
        if (i % 3 != 0)
        {
            messages.push_back (
                juce::MidiMessage::controllerEvent (1, 1, i % 128).withTimeStamp (denseSeconds));
            continue;
        }

        std::vector<juce::uint8> sysEx { 0xf0, 0x7d };
        sysEx.insert (sysEx.end(), (size_t) (i % 6), (juce::uint8) (i % 100));
        sysEx.push_back (0xf7);
        messages.emplace_back (sysEx.data(), (int) sysEx.size(), denseSeconds);
    }

    MidiInput::sortForPlayback (messages);
    return messages;
}
} // namespace

class PhrasePlayerBlocks : public ::testing::TestWithParam<PlayerCase>
{
};

TEST_P (PhrasePlayerBlocks, PlaysEveryBlockWithoutHeapCallsAndEndsOnTheLastSample)
{
    if (! test::ScopedAllocationCount::available())
        GTEST_SKIP() << "no counting allocator on this platform";

    const auto c = GetParam();
    const auto messages = busyMessages (c.sampleRate, c.blockSize);

    OfflineRender::Phrase phrase;
    OfflineRender::place (messages, c.sampleRate, phrase);
    phrase.totalSamples = 24 * c.blockSize + 5;

    SurlaAudioProcessor processor;
    OfflineRender::readyToPlay (processor, 3, c.sampleRate, c.blockSize);
    OfflineRender::PhrasePlayer player (processor, phrase, c.blockSize);

    // The processor's own first block may set things up; every later one must not.
    player.renderNext();
    int blocks = 1, failures = 0;
    while (! player.isFinished())
    {
        long calls = 0;
        {
            test::ScopedAllocationCount count;
            const auto block = player.renderNext();
            calls = count.count();
            EXPECT_EQ (block.getNumChannels(), OfflineRender::numChannels);
        }
        if (calls != 0 && ++failures <= 3)
            ADD_FAILURE() << calls << " heap calls in block " << blocks;
        ++blocks;
    }

    EXPECT_EQ (failures, 0);
    EXPECT_EQ (player.getPosition(), phrase.totalSamples);
    EXPECT_EQ (blocks, (phrase.totalSamples + c.blockSize - 1) / c.blockSize);
}

INSTANTIATE_TEST_SUITE_P (Grid, PhrasePlayerBlocks,
                          ::testing::Values (PlayerCase { 1, 8000 }, PlayerCase { 64, 48000 },
                                             PlayerCase { 37, 44100 }, PlayerCase { 512, 96000 }));

TEST (OfflineRender, ReadyingWithoutSettingsKeepsTheExactModeTheProcessorIsSetTo)
{
    SurlaAudioProcessor processor;
    processor.setExactOutput (true);
    OfflineRender::readyToPlay (processor, 3, 48000, 512);
    EXPECT_TRUE (processor.getArithmetic().exact);

    OfflineRender::readyToPlay (processor, OfflineRender::Settings { 3, 48000, 512, false });
    EXPECT_FALSE (processor.getArithmetic().exact);
}
