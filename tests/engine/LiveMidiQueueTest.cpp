// SPDX-License-Identifier: AGPL-3.0-or-later
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/LiveMidiQueue.h"
#include "support/AllocationCounter.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** A message and when it arrived, in milliseconds. */
struct Arrival
{
    juce::MidiMessage message;
    double timeMs;
};

struct Taken
{
    juce::MidiMessage message;
    int position;
};

std::vector<Taken> take (LiveMidiQueue& queue, double nowMs, int numSamples = blockSize)
{
    juce::MidiBuffer block;
    queue.takeInto (block, numSamples, rate, nowMs);
    std::vector<Taken> taken;
    for (const auto metadata : block)
        taken.push_back ({ metadata.getMessage(), metadata.samplePosition });
    return taken;
}
} // namespace

TEST (LiveMidiQueue, PlacesAMessageOneBlockLengthAfterItArrived)
{
    // A block of 256 samples at 48 kHz lasts 5.33 ms and ends at 1000 ms.
    const struct
    {
        double arrivedMs;
        int position;
    } cases[] {
        { 1000.0, blockSize - 1 }, // arrived as the block was asked for: its last sample
        { 999.0, blockSize - 48 }, // 1 ms earlier: 48 samples earlier
        { 1000.0 - 2.5, blockSize - 120 },
        { 1000.0 - 256.0 / 48.0, 0 }, // one block length earlier: its first sample
        { 900.0, 0 },                 // waited longer than a block: its first sample too
    };
    for (const auto& c : cases)
    {
        LiveMidiQueue queue;
        ASSERT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 60, 0.5f), c.arrivedMs));
        const auto taken = take (queue, 1000.0);
        ASSERT_EQ (taken.size(), 1u) << "arrived at " << c.arrivedMs << " ms";
        EXPECT_EQ (taken[0].position, c.position) << "arrived at " << c.arrivedMs << " ms";
        EXPECT_FALSE (queue.hasPending());
    }
}

TEST (LiveMidiQueue, ABlockLateByASecondStillEndsEveryNote)
{
    // What a player did while the audio thread was held up for 1.5 s: a chord, the pedal down, a
    // bend, the keys let go, the pedal up. The framework's collector kept only the last 32 block
    // lengths of it (170 ms); the note-offs and the pedal would have been lost.
    LiveMidiQueue queue;
    const std::vector<Arrival> played {
        { juce::MidiMessage::noteOn (1, 60, 0.8f), 10.0 },
        { juce::MidiMessage::noteOn (1, 64, 0.8f), 11.0 },
        { juce::MidiMessage::controllerEvent (1, 64, 127), 20.0 },
        { juce::MidiMessage::pitchWheel (1, 12000), 30.0 },
        { juce::MidiMessage::noteOff (1, 60), 400.0 },
        { juce::MidiMessage::noteOn (1, 64, 0.0f), 410.0 }, // a note-off by velocity 0
        { juce::MidiMessage::controllerEvent (1, 64, 0), 420.0 },
        { juce::MidiMessage::noteOn (1, 67, 0.8f), 1200.0 }, // a key still held
    };
    for (const auto& arrival : played)
        ASSERT_TRUE (queue.push (arrival.message, arrival.timeMs));

    // The note-ons that waited over a second are left out; everything else comes, in order.
    const auto taken = take (queue, 1500.0);
    ASSERT_EQ (taken.size(), played.size() - 2);
    for (size_t i = 0; i < taken.size(); ++i)
    {
        const auto& expected = played[i + 2].message;
        EXPECT_EQ (taken[i].message.getDescription(), expected.getDescription()) << "message " << i;
        EXPECT_EQ (taken[i].position, 0) << "message " << i;
    }
}

TEST (LiveMidiQueue, RefusesLongMessagesAndMoreThanItHoldsButNeverLosesWhatItTook)
{
    LiveMidiQueue queue;
    const juce::uint8 sysex[] { 0x7e, 0x7f, 0x06, 0x01 };
    EXPECT_FALSE (queue.push (juce::MidiMessage::createSysExMessage (sysex, 4), 1.0));
    EXPECT_FALSE (queue.hasPending());

    int accepted = 0;
    while (queue.push (juce::MidiMessage::controllerEvent (1, 1, accepted % 128), 1.0 + accepted * 1e-3))
        ++accepted;
    EXPECT_GE (accepted, LiveMidiQueue::capacity - 1);

    // A full queue goes out over the next blocks, at most maxPerBlock messages in each, in order.
    std::vector<Taken> taken;
    int blocks = 0;
    for (; queue.hasPending() && blocks <= accepted; ++blocks)
    {
        const auto block = take (queue, 100.0 + blocks * blockSize / rate * 1000.0);
        ASSERT_GE ((int) block.size(), 1);
        ASSERT_LE ((int) block.size(), LiveMidiQueue::maxPerBlock);
        taken.insert (taken.end(), block.begin(), block.end());
    }
    EXPECT_EQ (blocks, (accepted + LiveMidiQueue::maxPerBlock - 1) / LiveMidiQueue::maxPerBlock);
    ASSERT_EQ ((int) taken.size(), accepted);
    for (int i = 0; i < accepted; ++i)
        ASSERT_EQ (taken[(size_t) i].message.getControllerValue(), i % 128) << "message " << i;
    EXPECT_TRUE (queue.push (juce::MidiMessage::noteOff (1, 60), 200.0)) << "room again once taken";
}

TEST (LiveMidiQueue, TwoPlayersAndTheAudioThreadAtOnceLoseAndRepeatNothing)
{
    // A MIDI input's thread and the message thread push while the audio thread takes blocks.
    LiveMidiQueue queue;
    constexpr int perPlayer = 16000; // each a pitch-wheel position of its own
    std::atomic<int> playersDone { 0 };
    const auto play = [&] (int channel)
    {
        for (int i = 0; i < perPlayer; ++i)
            while (! queue.push (juce::MidiMessage::pitchWheel (channel, i), 0.0))
                std::this_thread::yield();
        ++playersDone;
    };

    std::vector<int> next (3, 0);
    bool inOrder = true;
    std::thread first (play, 1), second (play, 2);
    for (auto done = false; ! done;)
    {
        done = playersDone.load() == 2 && ! queue.hasPending();
        juce::MidiBuffer block;
        queue.takeInto (block, blockSize, rate, 0.0);
        for (const auto metadata : block)
        {
            const auto message = metadata.getMessage();
            auto& expected = next[(size_t) message.getChannel()];
            inOrder = inOrder && message.getPitchWheelValue() == expected;
            ++expected;
        }
    }
    first.join();
    second.join();

    EXPECT_TRUE (inOrder);
    EXPECT_EQ (next[1], perPlayer);
    EXPECT_EQ (next[2], perPlayer);
}

namespace
{
double testClockMs = 0.0;
double readTestClock() noexcept
{
    return testClockMs;
}
} // namespace

TEST (LiveMidiQueue, TheProcessorEndsItsBlocksOnTheQueuesOwnClock)
{
    // Arrivals and block ends are read on one clock, the queue's: here a clock that a test moves,
    // far from the machine's own.
    auto processor = test::makeProcessor (rate, blockSize, 5);
    LiveMidiQueue queue (&readTestClock);
    processor->setLiveMidi (&queue);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer none;

    testClockMs = 5000.0;
    ASSERT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 60, 0.8f), queue.nowMs()));
    processor->processBlock (buffer, none);
    EXPECT_EQ (processor->getNumSoundingVoices(), 1) << "a note that has just arrived plays";

    // The audio thread held up for a second and a half: the note that waited is left out.
    ASSERT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 67, 0.8f), queue.nowMs()));
    testClockMs += 1500.0;
    processor->processBlock (buffer, none);
    EXPECT_EQ (processor->getNumSoundingVoices(), 1) << "a note-on that waited over a second is dropped";
    processor->setLiveMidi (nullptr);
}

TEST (LiveMidiQueue, TheProcessorPlaysItAfterTheBlocksOwnMidiWithoutHeapCalls)
{
    auto processor = test::makeProcessor (rate, blockSize, 3);
    test::set (processor->apvts, "r", 0.05f);
    LiveMidiQueue queue;
    processor->setLiveMidi (&queue);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // A chord from the queue and one note from the host's block, in one block.
    for (const auto note : { 60, 64, 67 })
        queue.push (juce::MidiMessage::noteOn (1, note, 0.8f), now());
    juce::MidiBuffer hostMidi;
    hostMidi.addEvent (juce::MidiMessage::noteOn (1, 72, 0.8f), 0);
    long calls = 0;
    {
        test::ScopedAllocationCount count;
        processor->processBlock (buffer, hostMidi);
        calls = count.count();
    }
    EXPECT_EQ (processor->getNumSoundingVoices(), 4);
    if (test::ScopedAllocationCount::available())
    {
        EXPECT_EQ (calls, 0);
    }

    // The note-offs, as if they had waited through a two-second stall: the notes still end.
    for (const auto note : { 60, 64, 67, 72 })
        queue.push (juce::MidiMessage::noteOff (1, note), now() - 2000.0);
    juce::MidiBuffer none;
    processor->processBlock (buffer, none);
    test::render (*processor, none, test::samples (0.5, rate), blockSize);
    EXPECT_EQ (processor->getNumSoundingVoices(), 0);

    // Once the queue is let go, the processor plays only its blocks' own MIDI.
    processor->setLiveMidi (nullptr);
    queue.push (juce::MidiMessage::noteOn (1, 60, 0.8f), now());
    processor->processBlock (buffer, none);
    EXPECT_EQ (processor->getNumSoundingVoices(), 0);
}
