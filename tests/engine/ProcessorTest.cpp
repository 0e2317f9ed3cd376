// SPDX-License-Identifier: AGPL-3.0-or-later
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "engine/voice/SurlaVoice.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"

namespace
{
// Drives SurlaAudioProcessor through its host-facing calls and checks what comes out: bus layouts,
// programs, rendered samples, the held output peak and the scope rings. Many tests build two
// instances with the same rate, block size and seed, change one thing about one of them, and
// compare the renders sample by sample. Scores are MIDI buffers whose positions count from the
// start of a render, and test::render feeds them through in blocks. An instance keeps its voices,
// pedal, gains, peak and ring position from one render to the next, so the order of renders
// matters. Reading the peak also clears it, so each reading covers the time since the last one.
constexpr double rate = 48000.0;

// Starts all the notes on channel 1 at sample onAt and releases them together at offAt. Both
// positions count from the start of the whole render, so they may lie far beyond one block. A
// negative offAt writes no note-offs and leaves the notes held.
juce::MidiBuffer chord (std::initializer_list<int> notes, float velocity, int onAt, int offAt)
{
    juce::MidiBuffer score;
    for (const auto note : notes)
    {
        score.addEvent (juce::MidiMessage::noteOn (1, note, velocity), onAt);
        if (offAt >= 0)
            score.addEvent (juce::MidiMessage::noteOff (1, note), offAt);
    }
    return score;
}

// Demands bit-for-bit equal values, with no tolerance. A failing ASSERT returns from this helper
// at the first differing sample, which avoids thousands of messages, but the calling test carries
// on.
void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The sizes are compared first because the loops below index b with the bounds of a.
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

/** The scope rings as copyScope() gives them, in storage order. */
struct ScopeSnapshot
{
    std::vector<float> left, right;

    explicit ScopeSnapshot (const SurlaAudioProcessor& p)
    {
        // The copy is kept in a named local so that both iterators of each assign point into the
        // same arrays.
        const auto scope = p.copyScope();
        left.assign (std::begin (scope.left), std::end (scope.left));
        right.assign (std::begin (scope.right), std::end (scope.right));
    }

    // Because storage order is compared, the same audio written from a different ring position
    // counts as different. Equality therefore also checks where the processor is writing.
    bool operator== (const ScopeSnapshot& other) const { return left == other.left && right == other.right; }

    bool silent() const
    {
        const auto zero = [] (float x) { return juce::exactlyEqual (x, 0.0f); };
        return std::all_of (left.begin(), left.end(), zero) && std::all_of (right.begin(), right.end(), zero);
    }
};
} // namespace

TEST (Processor, PresentsItselfAsAStereoInstrumentWithOneEmptyProgram)
{
    SurlaAudioProcessor processor;

    EXPECT_EQ (processor.getName(), juce::String ("Surla"));
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());

    EXPECT_EQ (processor.getBusCount (true), 0);
    // This one is an ASSERT because the next lines dereference the bus pointer, which is null when
    // there is no such bus.
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());

    // An explicit parameter value goes into the saved state first, so a program call that loaded
    // other values would show up in the byte comparison.
    test::set (processor.apvts, "depth", 1234.0f);
    juce::MemoryBlock before, after;
    processor.getStateInformation (before);
    processor.setCurrentProgram (0);
    processor.changeProgramName (0, "Renamed");
    processor.getStateInformation (after);
    EXPECT_EQ (before, after) << "selecting or renaming the program changes nothing";
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (Processor, ReportsAThirtySecondTailWhateverTheReverb)
{
    SurlaAudioProcessor processor;
    for (const auto reverb : { 0.0f, 0.22f, 1.0f })
    {
        test::set (processor.apvts, "reverb", reverb);
        EXPECT_EQ (processor.getTailLengthSeconds(), 30.0) << reverb;
    }
}

TEST (Processor, AcceptsOnlyAStereoOutputWhateverTheInput)
{
    using Set = juce::AudioChannelSet;
    // One bus layout to offer and the expected answer. An empty list means no bus at all in that
    // direction, which is not the same as one bus whose channel set is disabled; the table has
    // both forms for input and for output.
    struct Case
    {
        const char* name;
        std::vector<Set> inputs, outputs;
        bool supported;
    };
    const Case cases[] {
        { "stereo out, no input", {}, { Set::stereo() }, true },
        { "stereo out, disabled input", { Set::disabled() }, { Set::stereo() }, true },
        { "stereo out, mono input", { Set::mono() }, { Set::stereo() }, true },
        { "stereo out, stereo input", { Set::stereo() }, { Set::stereo() }, true },
        { "stereo out, surround input", { Set::create5point1() }, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, false },
        { "mono out, stereo input", { Set::stereo() }, { Set::mono() }, false },
        { "surround out", {}, { Set::create5point1() }, false },
        { "disabled out", {}, { Set::disabled() }, false },
        { "no output bus", { Set::stereo() }, {}, false },
    };

    // One instance serves all the cases, since asking whether a layout is supported does not apply
    // it.
    SurlaAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported) << c.name;
    }
}

// Two separate instances with seed 11 get the same score, so whatever random material goes into
// the sound has to come from the seed and not from the instance or the time.
TEST (Processor, SeededInstancesRenderIdentically)
{
    auto a = test::makeProcessor (rate, 256, 11);
    auto b = test::makeProcessor (rate, 256, 11);
    const auto score = chord ({ 60, 64, 67 }, 0.8f, 10, test::samples (0.3, rate));

    const auto first = test::render (*a, score, test::samples (0.6, rate), 256);
    const auto second = test::render (*b, score, test::samples (0.6, rate), 256);
    // Two silent renders would also compare equal, so the first one must be audible.
    EXPECT_GT (test::peak (first, 0), 0.01f);
    expectSameSamples (first, second);
}

TEST (Processor, EveryPrepareGeneratesANewReverbResponse)
{
    // Same seed, so voices and modulators match; the second instance has been prepared twice and
    // runs the response of its second prepare.
    auto once = test::makeProcessor (rate, 256, 3);
    auto twice = test::makeProcessor (rate, 256, 3);
    twice->prepareToPlay (rate, 256);

    // The parameter is set after the extra prepare, so both instances start their render with the
    // same setting.
    for (auto* p : { once.get(), twice.get() })
        test::set (p->apvts, "reverb", 1.0f);

    const auto score = chord ({ 62 }, 1.0f, 0, test::samples (0.1, rate));
    const auto a = test::render (*once, score, test::samples (0.5, rate), 256);
    const auto b = test::render (*twice, score, test::samples (0.5, rate), 256);

    // The note is released at 0.1 s, so from 0.3 s on it has been let go for 0.2 s and the reverb
    // makes up much more of what is left.
    const auto tail = test::samples (0.3, rate);
    juce::AudioBuffer<float> difference (a);
    // Adding b with a gain of -1 turns the copy of a into a minus b.
    difference.addFrom (0, 0, b, 0, 0, b.getNumSamples(), -1.0f);
    // The limit is relative to the level of the tail itself, so it does not depend on how loud the
    // reverb is: the difference must exceed 5 % of it.
    EXPECT_GT (test::rms (difference, 0, tail), 0.05 * test::rms (a, 0, tail));
    // 240000 samples are 5 s at 48 kHz; the second prepare must not change the length.
    EXPECT_EQ (twice->getReverbResponseLength(), 240000);
}

// Both instances play the same 0.2 s, one of them then gets a block of zero samples, and both play
// on for another 0.2 s. Any state that the empty block moved would make the second halves differ.
TEST (Processor, AnEmptyBlockChangesNothing)
{
    auto withEmpty = test::makeProcessor (rate, 256, 5);
    auto without = test::makeProcessor (rate, 256, 5);
    // The notes are never released, so voices are sounding on both sides of the empty block.
    const auto score = chord ({ 57, 64 }, 0.9f, 0, -1);

    const auto lead = test::samples (0.2, rate);
    test::render (*withEmpty, score, lead, 256);
    test::render (*without, score, lead, 256);

    const ScopeSnapshot before (*withEmpty);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer noteInEmptyBlock;
    withEmpty->processBlock (empty, noteInEmptyBlock);
    EXPECT_TRUE (ScopeSnapshot (*withEmpty) == before);
    const auto peak = withEmpty->takeOutputPeak();
    // The peak has to be above zero here, otherwise an empty block that cleared it would go
    // unnoticed.
    ASSERT_GT (peak, 0.0f);
    EXPECT_EQ (peak, without->takeOutputPeak()) << "the peak is held as it was";

    // The modulators, voices, effects and scope rings did not move either: both carry on alike.
    const auto a = test::render (*withEmpty, {}, test::samples (0.2, rate), 256);
    const auto b = test::render (*without, {}, test::samples (0.2, rate), 256);
    expectSameSamples (a, b);
    EXPECT_TRUE (ScopeSnapshot (*withEmpty) == ScopeSnapshot (*without));
}

TEST (Processor, PublishesEachBlocksPeakAndKeepsTheLast512SamplesInTheScopes)
{
    // 1000 is not a multiple of 512, so each block ends at a different ring position than the one
    // before. It must stay at or above 512, because the check below reads the last 512 samples of
    // a single block.
    constexpr int blockSize = 1000;
    auto processor = test::makeProcessor (rate, blockSize, 8);
    auto& p = *processor;
    const auto score = chord ({ 60, 67 }, 1.0f, 0, test::samples (0.3, rate));

    // The rings are written on from where the last block ended; oldest first, they read from there
    // on as the block's last 512 samples.
    int writePos = 0;
    int blocks = 0;
    // Call this exactly once for each rendered block and in order, since it advances writePos
    // itself. An ASSERT that fails in here leaves the lambda and not the test.
    const auto expectRingsHoldTheEndOf = [&] (const juce::AudioBuffer<float>& block)
    {
        // After the first block this is 1000 % 512 = 488, after the second (488 + 1000) % 512 =
        // 464. The slot at writePos is the next to be overwritten, so it holds the oldest sample.
        writePos = (writePos + blockSize) % 512;
        const auto scope = p.copyScope();
        for (int k = 0; k < 512; ++k)
        {
            // In the first block k = 0 gives slot 488, which holds block sample 488, and k = 511
            // wraps round to slot 487, which holds sample 999.
            const auto slot = (writePos + k) % 512;
            ASSERT_EQ (scope.left[slot], block.getSample (0, blockSize - 512 + k)) << "block " << blocks;
            ASSERT_EQ (scope.right[slot], block.getSample (1, blockSize - 512 + k)) << "block " << blocks;
        }
    };
    test::render (p, score, test::samples (1.0, rate), blockSize, 2,
                  [&] (int, const juce::AudioBuffer<float>& block)
                  {
                      ++blocks;
                      // Taking the peak in each callback clears it, so each reading covers a
                      // single block. The louder of the two channels counts.
                      EXPECT_EQ (p.takeOutputPeak(), juce::jmax (test::peak (block, 0), test::peak (block, 1)))
                          << "block " << blocks;
                      expectRingsHoldTheEndOf (block);
                  });
    // 48000 samples in blocks of 1000 make 48 callbacks. The count also proves that the checks
    // inside the callback ran.
    EXPECT_EQ (blocks, 48);

    test::render (p, {}, blockSize, blockSize); // a peak not yet taken
    // Preparing again has to drop the peak still waiting and clear both rings, even though rate
    // and block size stay the same.
    p.prepareToPlay (rate, blockSize);
    EXPECT_EQ (p.takeOutputPeak(), 0.0f);
    EXPECT_TRUE (ScopeSnapshot (p).silent());

    // And the next block is written from the start of the rings again.
    writePos = 0;
    test::render (p, score, blockSize, blockSize, 2,
                  [&] (int, const juce::AudioBuffer<float>& block) { expectRingsHoldTheEndOf (block); });
}

TEST (Processor, HoldsTheLargestPeakUntilItIsTaken)
{
    // A loud chord for two blocks with the shortest release, then silent blocks: whoever reads
    // after them still sees the chord's peak, once.
    constexpr int blockSize = 256;
    auto processor = test::makeProcessor (rate, blockSize, 12);
    auto& p = *processor;
    test::set (p.apvts, test::effectsOff());
    test::set (p.apvts, { { "a", 0.0f }, { "r", 0.0f } });
    test::render (p, {}, test::samples (0.1, rate), blockSize); // the gains reach their targets
    // Besides proving silence, this reading empties the held peak so that the next interval starts
    // from zero.
    EXPECT_EQ (p.takeOutputPeak(), 0.0f);

    std::vector<float> blockPeaks;
    // Renders a score, notes the peak of each block and returns the largest. It does not touch the
    // processor's own held peak, which the caller compares with the result afterwards. At least
    // one block must be rendered, or there is no largest element to dereference.
    const auto playAndListen = [&] (const juce::MidiBuffer& score, double seconds)
    {
        blockPeaks.clear();
        test::render (p, score, test::samples (seconds, rate), blockSize, 2,
                      [&] (int, const juce::AudioBuffer<float>& block)
                      { blockPeaks.push_back (juce::jmax (test::peak (block, 0), test::peak (block, 1))); });
        return *std::max_element (blockPeaks.begin(), blockPeaks.end());
    };

    // The note-offs fall at sample 512, the start of the third block. The 0.4 s make 75 blocks,
    // which leaves plenty of time to die away.
    const auto loudest = playAndListen (chord ({ 48, 55, 60, 64, 67 }, 1.0f, 0, 2 * blockSize), 0.4);
    ASSERT_GT (loudest, 0.1f);
    // With silence at the end, the peak read next can only come from earlier blocks and not from
    // the latest one.
    ASSERT_EQ (blockPeaks.back(), 0.0f) << "the last blocks are silent";
    EXPECT_EQ (p.takeOutputPeak(), loudest);
    EXPECT_EQ (p.takeOutputPeak(), 0.0f) << "taking it starts the next interval";

    const auto quieter = playAndListen (chord ({ 60 }, 0.2f, 0, -1), 0.05);
    // The second interval has to be quieter, otherwise a peak left over from the first could not
    // be told from a fresh one.
    ASSERT_LT (quieter, loudest);
    EXPECT_EQ (p.takeOutputPeak(), quieter) << "an earlier, louder interval is not held over";
}

// A device restart at another rate while a chord sounds: the framework cuts every voice, and
// nothing of what was playing may come back louder at the new rate.
TEST (Processor, ARateChangeWhileAChordSoundsBringsNothingBackLouder)
{
    // The sample rates before and after the restart, and the block size used at both. The list
    // goes up as well as down in rate.
    struct Change
    {
        double from, to;
        int blockSize;
    };
    const Change changes[] {
        { 192000.0, 44100.0, 512 }, { 44100.0, 192000.0, 512 }, { 96000.0, 44100.0, 256 },
        { 48000.0, 192000.0, 64 },  { 192000.0, 48000.0, 128 }, { 44100.0, 96000.0, 441 },
    };

    for (const auto& c : changes)
    {
        SCOPED_TRACE (juce::String (c.from) + " Hz to " + juce::String (c.to) + " Hz");
        auto processor = test::makeProcessor (c.from, c.blockSize, 23);
        auto& p = *processor;
        test::set (p.apvts, "out", 0.25f); // the bus compressor stays out of the way
        const auto played = test::render (p, chord ({ 48, 55, 60, 64, 67, 71, 74, 79 }, 1.0f, 0, -1),
                                          test::samples (0.5, c.from), c.blockSize);
        // The eight notes must occupy all the voices, so that the restart cuts as many as there
        // can be.
        ASSERT_EQ (p.getNumSoundingVoices(), numVoices);
        // First sample of the last 0.1 s. At 192 kHz that is 96000 - 19200 = 76800, well past the
        // start of the notes.
        const auto lastTenth = played.getNumSamples() - test::samples (0.1, c.from);
        auto before = juce::jmax (test::peak (played, 0, lastTenth), test::peak (played, 1, lastTenth));
        ASSERT_GT (before, 0.1f);

        // On sample by sample to a moment where the output stands near its peak: the voices' last
        // output there is what the cut-off at the change starts from.
        juce::AudioBuffer<float> one (2, 1);
        juce::MidiBuffer none;
        auto level = 0.0f;
        // Blocks of one sample allow stopping at an exact instant. The search ends as soon as
        // either channel reaches 80 % of the measured peak, and gives up after 0.1 s, which the
        // ASSERT after the loop then reports.
        for (int i = 0; i < test::samples (0.1, c.from) && level < 0.8f * before; ++i)
        {
            p.processBlock (one, none);
            level = juce::jmax (std::abs (one.getSample (0, 0)), std::abs (one.getSample (1, 0)));
        }
        ASSERT_GE (level, 0.8f * before);
        // The single samples may have gone above the earlier measurement, so the larger value
        // becomes the limit.
        before = juce::jmax (before, level);

        p.prepareToPlay (c.to, c.blockSize);
        // The score is empty, so anything audible here stems from before the restart.
        const auto after = test::render (p, {}, test::samples (0.2, c.to), c.blockSize);
        EXPECT_TRUE (test::allFinite (after));
        EXPECT_LE (juce::jmax (test::peak (after, 0), test::peak (after, 1)), before);
        EXPECT_EQ (p.getNumSoundingVoices(), 0);
    }
}

// A host drops every tail with reset(); the parameters stay, and a seeded processor then plays
// exactly as a new one prepared the same way.
TEST (Processor, AfterResetASeededProcessorPlaysAsANewOne)
{
    // A sample rate and block size at which both the used and the new instance are prepared.
    struct Case
    {
        double rate;
        int blockSize;
    };
    for (const auto& c : { Case { 44100.0, 441 }, Case { 48000.0, 256 }, Case { 96000.0, 64 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blockSize));
        auto used = test::makeProcessor (c.rate, c.blockSize, 17);
        auto fresh = test::makeProcessor (c.rate, c.blockSize, 17);
        for (auto* p : { used.get(), fresh.get() })
            test::set (p->apvts,
                       { { "reverb", 0.8f }, { "ensemble", 1.0f }, { "pwm", 0.7f }, { "noise", 0.4f } });

        // A busy past: the pedal down, more notes than voices (stealing), pressure, nothing let go.
        juce::MidiBuffer past;
        past.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        // Eleven notes rising from 40 to 90, one every 0.05 s, exceed the eight voices that the
        // full chord fills in the rate change test.
        for (int k = 0; k < 11; ++k)
            past.addEvent (juce::MidiMessage::noteOn (1, 40 + 5 * k, 0.9f), k * test::samples (0.05, c.rate));
        past.addEvent (juce::MidiMessage::channelPressureChange (1, 100), test::samples (0.3, c.rate));
        past.addEvent (juce::MidiMessage::noteOff (1, 45), test::samples (0.4, c.rate));
        test::render (*used, past, test::samples (0.7, c.rate), c.blockSize);
        // Something must still be sounding, or reset() would have nothing to cut off.
        ASSERT_GT (used->getNumSoundingVoices(), 0);

        used->reset();
        EXPECT_EQ (used->getNumSoundingVoices(), 0);
        EXPECT_EQ (used->takeOutputPeak(), 0.0f);
        EXPECT_TRUE (ScopeSnapshot (*used).silent());

        const auto score = chord ({ 57, 64, 69 }, 0.7f, 10, test::samples (0.3, c.rate));
        // The score releases its notes at 0.3 s, so a pedal still held down from the past would
        // show as a difference, as would leftover pressure, gains or modulator positions. The two
        // renders use separate processors, so it does not matter which argument is evaluated
        // first.
        expectSameSamples (test::render (*used, score, test::samples (0.8, c.rate), c.blockSize),
                           test::render (*fresh, score, test::samples (0.8, c.rate), c.blockSize));
        EXPECT_TRUE (ScopeSnapshot (*used) == ScopeSnapshot (*fresh)) << "the rings restart where a new one's do";
    }
}

TEST (Processor, MonoBusCarriesTheSumOfBothSidesAndFeedsBothScopes)
{
    // Chorus and reverb off and the output turned down, so the chain after the voices is linear
    // and mono must equal left plus right.
    auto stereo = test::makeProcessor (rate, 256, 21);
    auto mono = test::makeProcessor (rate, 256, 21);
    for (auto* p : { stereo.get(), mono.get() })
    {
        test::set (p->apvts, test::effectsOff());
        test::set (p->apvts, "out", 0.1f);
    }

    // A tenth of a second of silence first lets the output and reverb gains reach their targets.
    for (auto* p : { stereo.get(), mono.get() })
        test::render (*p, {}, test::samples (0.1, rate), 256, p == mono.get() ? 1 : 2);

    const auto score = chord ({ 55, 62 }, 0.7f, 0, -1);
    const auto length = test::samples (0.3, rate);
    const auto both = test::render (*stereo, score, length, 256, 2);
    const auto one = test::render (*mono, score, length, 256, 1);
    ASSERT_LT (test::peak (one, 0), 0.3f) << "the compressor would act";

    // If both sides were alike, a mono bus that merely doubled one of them would pass the sum
    // check, so the left has to be clearly louder.
    EXPECT_GT (test::rms (both, 0, test::samples (0.1, rate)),
               1.5 * test::rms (both, 1, test::samples (0.1, rate)))
        << "the two notes sit left of centre";
    // A small tolerance is needed because the mono and stereo paths may round their float sums
    // differently.
    for (int i = 0; i < length; ++i)
        ASSERT_NEAR (one.getSample (0, i), both.getSample (0, i) + both.getSample (1, i), 1.0e-6f) << i;

    const auto scope = mono->copyScope();
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ (scope.left[k], scope.right[k]) << k;
    // The peak was not taken during the renders, so it covers the whole of them and must match the
    // largest sample of the mono output.
    EXPECT_EQ (mono->takeOutputPeak(), test::peak (one, 0));
}

TEST (Processor, FirstBlocksAfterPrepareGlideTheGainsFromTheirStartValuesOver50ms)
{
    // With the chorus off and the compressor idle, the bus leaves as out x (dry x voices + wet x
    // reverb). Two instances that first play 0.1 s of silence, so their gains sit at the targets
    // (reverb 0, then reverb 1), give the voices and the reverb signal sample by sample; a fresh
    // instance must then match gains that start at 0.45, 0.7 and 0.56 and glide linearly for 50 ms.
    constexpr int blockSize = 480;
    constexpr float outParam = 0.25f, reverbParam = 0.25f;
    const auto score = chord ({ 57, 64 }, 0.5f, 0, -1);
    const auto length = test::samples (0.1, rate);

    // Renders the same score on a new instance each time, with the same seed, so that just the
    // reverb setting and the state of the gains differ. The settled instances start the score 0.1
    // s later in their life, so the comparison needs a sound that does not depend on how long an
    // instance has run.
    const auto play = [&] (float reverb, bool settleFirst)
    {
        auto p = test::makeProcessor (rate, blockSize, 9);
        test::set (p->apvts, test::sineOnly());
        test::set (p->apvts, { { "out", outParam }, { "reverb", reverb } });
        if (settleFirst)
            test::render (*p, {}, test::samples (0.1, rate), blockSize);
        return test::render (*p, score, length, blockSize);
    };

    const auto gliding = play (reverbParam, false);
    const auto dryOnly = play (0.0f, true);
    const auto wetMost = play (1.0f, true);
    for (const auto* b : { &gliding, &dryOnly, &wetMost })
        ASSERT_LT (juce::jmax (test::peak (*b, 0), test::peak (*b, 1)), 0.3f) << "the compressor would act";

    // The targets that the glide ends on: with both parameters at 0.25, g = 0.15, d = 0.85 and w =
    // 0.6.
    const double g = 0.6 * outParam;
    const double d = 1.0 - 0.6 * reverbParam, w = 2.4 * reverbParam;
    const auto steps = 2400; // 50 ms at 48 kHz

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            // At reverb 0 the dry gain is 1 and the wet gain 0, so dividing by the output gain
            // leaves the plain voices.
            const double voices = dryOnly.getSample (ch, i) / g;
            // At reverb 1 the dry gain is 0.4 and the wet gain 2.4, so the dry share is subtracted
            // before dividing by 2.4.
            const double wet = (wetMost.getSample (ch, i) / g - 0.4 * voices) / 2.4;
            // The first sample has already moved one step, hence i + 1. At i = 1199 progress is
            // 0.5, giving gains of 0.3, 0.775 and 0.58; from i = 2399 on it stays at 1.
            const auto progress = juce::jmin (1.0, (i + 1) / (double) steps);
            const auto gi = 0.45 + (g - 0.45) * progress;
            const auto di = 0.7 + (d - 0.7) * progress;
            const auto wi = 0.56 + (w - 0.56) * progress;
            ASSERT_NEAR (gliding.getSample (ch, i), gi * (di * voices + wi * wet), 2.0e-5)
                << "channel " << ch << ", sample " << i;
        }
    }
}

TEST (Processor, WithEffectsOffTheBusFallsToExactSilenceOnceEveryVoiceHasEnded)
{
    auto processor = test::makeProcessor (rate, 128, 4);
    test::set (processor->apvts, test::effectsOff());
    test::set (processor->apvts, "r", 0.1f);

    const auto score = chord ({ 48, 60, 72 }, 1.0f, 0, test::samples (0.3, rate));
    const auto out = test::render (*processor, score, test::samples (0.8, rate), 128);
    // Taking the peak here also clears it, so the reading at the end covers the second render
    // alone.
    EXPECT_GT (processor->takeOutputPeak(), 0.05f);
    // A 0.1 s release ends below 1e-6 within 0.4 s.
    const auto after = test::render (*processor, {}, test::samples (0.4, rate), 128);

    EXPECT_GT (test::peak (out, 0, 0, test::samples (0.3, rate)), 0.05f);
    EXPECT_EQ (processor->getNumSoundingVoices(), 0);
    // The comparison is with exact zero, so a residue too quiet to hear would still fail.
    EXPECT_EQ (test::peak (after, 0), 0.0f);
    EXPECT_EQ (test::peak (after, 1), 0.0f);
    EXPECT_EQ (processor->takeOutputPeak(), 0.0f);
}

TEST (Processor, PitchWheelAndControllersLeaveTheSoundAlone)
{
    auto plain = test::makeProcessor (rate, 256, 6);
    auto moved = test::makeProcessor (rate, 256, 6);
    const auto score = chord ({ 60, 65 }, 0.8f, 0, test::samples (0.4, rate));
    auto withMessages = score;
    // The messages run from sample 1000 to 19009, all before the note-offs at 19200, so they
    // arrive while the notes are held.
    for (int k = 1; k < 20; ++k)
    {
        // The remainder keeps the value within the 14 bits of a pitch wheel message: k = 9 gives
        // 17991 - 16384 = 1607.
        withMessages.addEvent (juce::MidiMessage::pitchWheel (1, (k * 1999) % 16384), k * 1000);
        withMessages.addEvent (juce::MidiMessage::controllerEvent (1, 1, (k * 13) % 128), k * 1000 + 7);
        withMessages.addEvent (juce::MidiMessage::controllerEvent (1, 74, (k * 29) % 128), k * 1000 + 9);
    }

    expectSameSamples (test::render (*plain, score, test::samples (0.6, rate), 256),
                       test::render (*moved, withMessages, test::samples (0.6, rate), 256));
}

TEST (Processor, SustainPedalHoldsReleasedNotesUntilItIsLifted)
{
    auto processor = test::makeProcessor (rate, 256, 2);
    test::set (processor->apvts, "r", 0.05f);

    juce::MidiBuffer score;
    score.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    score.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    score.addEvent (juce::MidiMessage::noteOff (1, 60), test::samples (0.1, rate));
    // The render runs 0.5 s past the note-off, ten times the release setting, so a note that was
    // not held would have ended.
    test::render (*processor, score, test::samples (0.6, rate), 256);
    EXPECT_EQ (processor->getNumSoundingVoices(), 1) << "the pedal holds the note";

    juce::MidiBuffer lift;
    lift.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    // The pedal state carries over from the previous render; lifting it at the first sample lets
    // the waiting release begin.
    test::render (*processor, lift, test::samples (0.5, rate), 256);
    EXPECT_EQ (processor->getNumSoundingVoices(), 0);
}
