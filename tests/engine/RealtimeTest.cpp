// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cstdlib>
#include <deque>
#include <functional>

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "engine/voice/SurlaVoice.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"

namespace
{
// Checks that processing audio neither allocates nor frees memory on the calling thread. The first
// test proves that the counter sees the usual kinds of heap call; the others wrap processBlock()
// or reset() in a counting scope and expect zero. Buffers, scores and parameter changes are
// prepared outside those scopes, and the count is copied out before a scope ends, so that the
// tests' own allocations stay out of it. Where there is no counting allocator, the tests are
// skipped.
constexpr double rate = 48000.0;
constexpr int preparedSize = 512;

// One processBlock() call prepared in advance: the buffer shape, the events, and the parameter
// values to set before it. An empty changes list leaves the parameters as they are.
struct Block
{
    int numChannels, numSamples;
    juce::MidiBuffer midi;
    test::Settings changes; // applied before the block, as if from the message thread
};

/** Two seconds of playing in blocks of assorted sizes up to the prepared one: notes starting and
    stopping (never more than eight at once, so no voice is stolen), the sustain pedal, both kinds
    of pressure, pitch wheel, controllers, automation and a few mono blocks.
*/
std::vector<Block> performance()
{
    // No entry may exceed preparedSize. The ten sizes add up to 2338 samples, so the two seconds
    // take 41 full rounds and one more block, 411 in all.
    const int sizes[] { 512, 1, 37, 256, 511, 64, 300, 512, 17, 128 };
    std::vector<Block> blocks;
    std::deque<int> held;
    int note = 40;

    for (int k = 0, done = 0; done < (int) (2.0 * rate); ++k)
    {
        Block block { k % 23 == 5 ? 1 : 2, sizes[(size_t) k % std::size (sizes)], {}, {} };
        done += block.numSamples;
        auto& midi = block.midi;
        // Last valid event position. In a block of one sample it is 0, so all the events of that
        // block share the same position.
        const auto last = juce::jmax (0, block.numSamples - 1);

        if (k % 12 == 0)
        {
            // The oldest key is let go before a new one goes down, so no more than three are held
            // at a time. The released ones may sound on through their release or the pedal.
            if (held.size() >= 3)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, held.front()), 0);
                held.pop_front();
            }
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.3f + 0.07f * (float) (k % 10)), last / 2);
            midi.addEvent (juce::MidiMessage::aftertouchChange (1, note, (k * 7) % 128), last);
            held.push_back (note);
            // Steps up by 5 and wraps within 40 to 75: after 75 comes 40 + 40 % 36 = 44. As 5 and
            // 36 share no factor, all 36 pitches come round before one repeats, so a held note is
            // never struck twice.
            note = 40 + (note - 40 + 5) % 36;
        }
        // The pedal is down from the end of block 11 to the start of block 15 in each run of 24,
        // which takes in the note change in block 12.
        if (k % 24 == 11)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), last);
        if (k % 24 == 15)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
        if (k % 7 == 0)
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, (k * 13) % 128), last / 3);
        if (k % 13 == 0)
        {
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (k * 977) % 16384), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, k % 128), last);
        }
        if (k % 4 == 0)
            block.changes = { { "depth", 200.0f + (float) ((k * 397) % 9000) },
                              { "sub", (float) (k % 5) / 4.0f },
                              { "bit", k % 8 == 0 ? 0.4f : 0.0f },
                              { "reverb", (float) (k % 3) / 2.0f },
                              { "out", 0.5f + (float) (k % 4) / 8.0f },
                              { "wide", (float) (k % 6) / 5.0f },
                              { "ensemble", (float) (k % 2) },
                              { "r", 0.05f + (float) (k % 3) * 0.05f } };

        blocks.push_back (std::move (block));
    }

    return blocks;
}
} // namespace

TEST (AllocationCounter, SeesMallocNewAndJuceHeapBlocksOnThisThread)
{
    if (! test::ScopedAllocationCount::available())
        GTEST_SKIP() << "no counting allocator on this platform";

    // The std::function is built before the counter starts and destroyed after it has been read,
    // so any memory of its own is not counted. The work must free what it allocates before it
    // returns.
    const auto countOf = [] (const std::function<void()>& work)
    {
        test::ScopedAllocationCount count;
        work();
        return count.count();
    };

    // Each pointer escapes through a volatile store, so the compiler cannot drop the pair.
    static void* volatile escape = nullptr;
    // An empty job has to give 0, which shows that the measuring adds nothing to the counts below.
    EXPECT_EQ (countOf ([] {}), 0);
    EXPECT_EQ (countOf (
                   []
                   {
                       escape = std::malloc (64);
                       std::free (escape);
                   }),
               2);
    EXPECT_EQ (countOf (
                   []
                   {
                       // The array is freed when the lambda's scope ends, still inside the
                       // measurement, so one new and one delete make 2.
                       auto owned = std::make_unique<int[]> (16);
                       escape = owned.get();
                   }),
               2);
    EXPECT_EQ (countOf (
                   []
                   {
                       juce::HeapBlock<float> block (100);
                       escape = block.get();
                   }),
               2);
    EXPECT_EQ (countOf (
                   []
                   {
                       juce::AudioBuffer<float> buffer (2, 64);
                       escape = buffer.getWritePointer (0);
                   }),
               2);
}

TEST (RealtimeProcessing, MakesNoHeapCallsWithinThePreparedBlockSize)
{
    if (! test::ScopedAllocationCount::available())
        GTEST_SKIP() << "no counting allocator on this platform";

    auto processor = test::makeProcessor (rate, preparedSize, 17);
    auto& p = *processor;
    test::set (p.apvts, "r", 0.05f);
    auto blocks = performance();

    // Both buffers are allocated at full size, so the smaller blocks in the loop can reuse their
    // memory.
    juce::AudioBuffer<float> stereo (2, preparedSize), mono (1, preparedSize);
    juce::MidiBuffer warmUpMidi;
    warmUpMidi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // The first call runs uncounted, so one-time work on the first block would not show up below.
    p.processBlock (stereo, warmUpMidi);

    int blockIndex = 0, failures = 0, notesStarted = 0;
    for (auto& block : blocks)
    {
        test::set (p.apvts, block.changes);
        auto startsNotes = false;
        for (const auto metadata : block.midi)
            startsNotes = startsNotes || metadata.getMessage().isNoteOn();
        notesStarted += startsNotes ? 1 : 0;
        if (startsNotes)
        {
            // A block starts at most one note, so a single free voice is enough. Stealing is
            // measured by a test of its own.
            ASSERT_LT (p.getNumSoundingVoices(), numVoices)
                << "block " << blockIndex << " would steal a voice";
        }

        auto& buffer = block.numChannels == 1 ? mono : stereo;
        // The last argument tells JUCE to keep the existing memory when the new size fits in it.
        buffer.setSize (block.numChannels, block.numSamples, false, false, true);

        // Declared outside the scope so that the counter is gone before a failure message is put
        // together, which may itself allocate.
        long calls = 0;
        {
            test::ScopedAllocationCount count;
            p.processBlock (buffer, block.midi);
            calls = count.count();
        }

        // The increment happens for each failing block, but a message is written just for the
        // first five.
        if (calls != 0 && ++failures <= 5)
            ADD_FAILURE() << calls << " heap calls in block " << blockIndex << " (" << block.numChannels
                          << " channels, " << block.numSamples << " samples)";
        ++blockIndex;
    }

    EXPECT_EQ (failures, 0);
    // Guards against a performance that hardly plays: a note starts in every twelfth of the 411
    // blocks, which makes 35.
    EXPECT_GT (notesStarted, 20);
    EXPECT_TRUE (test::allFinite (stereo));
}

TEST (RealtimeProcessing, StealingAVoiceMakesNoHeapCalls)
{
    if (! test::ScopedAllocationCount::available())
        GTEST_SKIP() << "no counting allocator on this platform";

    auto processor = test::makeProcessor (rate, preparedSize, 18);
    auto& p = *processor;
    juce::AudioBuffer<float> buffer (2, preparedSize);
    juce::MidiBuffer chord;
    for (int k = 0; k < numVoices; ++k)
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * k, 0.7f), k);
    p.processBlock (buffer, chord);
    // With all the voices taken, each further note-on has to steal one.
    ASSERT_EQ (p.getNumSoundingVoices(), numVoices);

    for (int k = 0; k < 4; ++k)
    {
        juce::MidiBuffer steal;
        // These pitches lie above the chord, which ends at 69 with eight voices, so none restarts
        // a note already playing.
        steal.addEvent (juce::MidiMessage::noteOn (1, 80 + k, 0.7f), 100);
        long calls = 0;
        {
            test::ScopedAllocationCount count;
            p.processBlock (buffer, steal);
            calls = count.count();
        }
        EXPECT_EQ (calls, 0) << "steal " << k;
    }
}

TEST (RealtimeProcessing, ResetMakesNoHeapCalls)
{
    if (! test::ScopedAllocationCount::available())
        GTEST_SKIP() << "no counting allocator on this platform";

    auto processor = test::makeProcessor (rate, preparedSize, 19);
    auto& p = *processor;
    test::set (p.apvts, { { "reverb", 1.0f }, { "ensemble", 1.0f } });
    juce::AudioBuffer<float> buffer (2, preparedSize);
    juce::MidiBuffer chord;
    chord.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    for (int k = 0; k < numVoices; ++k)
        chord.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * k, 0.7f), k);
    p.processBlock (buffer, chord);
    juce::MidiBuffer none;
    p.processBlock (buffer, none);
    ASSERT_EQ (p.getNumSoundingVoices(), numVoices);

    long calls = 0;
    {
        // The block after reset() is counted too, so work that a reset merely puts off until the
        // next block is included.
        test::ScopedAllocationCount count;
        p.reset();
        p.processBlock (buffer, none);
        calls = count.count();
    }
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (p.getNumSoundingVoices(), 0);
}
