// SPDX-License-Identifier: AGPL-3.0-or-later
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/effects/MasterEffects.h"
#include "engine/reverb/PartitionedConvolver.h"
#include "engine/PluginProcessor.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"
#include "tests/support/Targets.h"

namespace
{
using Ranges = std::vector<std::pair<int, int>>; // [first, end) sample ranges

std::vector<float> noise (int n, juce::Random& random)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = 2.0f * random.nextFloat() - 1.0f;
    return v;
}

/** Decaying noise, silent over each of the given ranges. */
juce::AudioBuffer<float> randomResponse (int numChannels, int length, const Ranges& silent,
                                         juce::Random& random)
{
    juce::AudioBuffer<float> ir (numChannels, length);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
            ir.setSample (ch, i,
                          (2.0f * random.nextFloat() - 1.0f) * std::exp (-3.0f * (float) i / (float) length));

    for (const auto& [first, end] : silent)
        for (int ch = 0; ch < numChannels; ++ch)
            ir.clear (ch, first, std::min (end, length) - first);
    return ir;
}

// The loader's level rule: the loudest channel is brought to a root-sum-square of 0.125.
double expectedScale (const juce::AudioBuffer<float>& ir)
{
    double loudest = 0.0;
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
    {
        double sum = 0.0;
        for (int i = 0; i < ir.getNumSamples(); ++i)
            sum += (double) ir.getSample (ch, i) * ir.getSample (ch, i);
        loudest = std::max (loudest, sum);
    }
    return loudest < 1e-8 ? 1.0 : 0.125 / std::sqrt (loudest);
}

/** y[n] = scale * sum over k of h[k] x[n - k], in double, for as many samples as x has: summed input
    sample by input sample, skipping silent ones, so that mostly silent input stays cheap. */
std::vector<double> directConvolution (const std::vector<float>& x, const float* h, int length, double scale)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        if (x[n] == 0.0f)
            continue;
        const auto a = scale * (double) x[n];
        const auto count = std::min ((size_t) length, x.size() - n);
        for (size_t k = 0; k < count; ++k)
            y[n + k] += a * (double) h[k];
    }
    return y;
}

/** Runs two channels through the convolver in blocks whose sizes cycle through `blocks`. */
std::vector<std::vector<float>> runInBlocks (PartitionedConvolver& convolver,
                                             std::vector<std::vector<float>> io,
                                             const std::vector<int>& blocks)
{
    const auto total = (int) io[0].size();
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        const auto n = std::min (blocks[(size_t) b % blocks.size()], total - pos);
        float* channels[] { io[0].data() + pos, io[1].data() + pos };
        convolver.process (channels, 2, n);
        pos += n;
    }
    return io;
}

double peakOf (const std::vector<double>& v)
{
    double peak = 0.0;
    for (auto x : v)
        peak = std::max (peak, std::abs (x));
    return peak;
}

struct ConvolutionCase
{
    const char* name;
    int responseLength, responseChannels;
    Ranges silent;             // stretches of the response that are zero
    std::pair<int, int> noise; // where the input is noise (independent on each channel); silent elsewhere
    std::vector<std::vector<int>> blocks; // for each run, block sizes taken in turn
    int monoEvery;                        // every monoEvery-th block is a mono call (0: none)
    int resetAt;            // reset() before the first block starting at or after this sample (-1: never)
    std::vector<int> tiers; // the partition sizes the response must reach
};

std::ostream& operator<< (std::ostream& os, const ConvolutionCase& c)
{
    return os << c.name;
}

struct Block
{
    int start, size;
    bool mono;
};

/** Blocks of the given sizes in turn up to length samples, every monoEvery-th a mono call. */
std::vector<Block> blockPlan (const std::vector<int>& sizes, int monoEvery, int length)
{
    std::vector<Block> plan;
    for (int pos = 0, b = 0; pos < length; ++b)
    {
        const auto size = std::min (sizes[(size_t) b % sizes.size()], length - pos);
        plan.push_back ({ pos, size, monoEvery > 0 && b % monoEvery == monoEvery - 1 });
        pos += size;
    }
    return plan;
}

/** What the convolver hears on each channel: channel 1 is silent during mono calls. */
std::vector<std::vector<float>> heardInput (std::vector<std::vector<float>> input,
                                            const std::vector<Block>& plan)
{
    for (const auto& block : plan)
        if (block.mono)
            std::fill (input[1].begin() + block.start, input[1].begin() + block.start + block.size, 0.0f);
    return input;
}

/** The direct sum for each channel. A reset at resetPos (-1: none) drops all that came before it, so
    past it the output is the convolution of what follows alone. */
std::vector<std::vector<double>> expectedOutput (const std::vector<std::vector<float>>& heard, int resetPos,
                                                 const juce::AudioBuffer<float>& ir, double scale)
{
    std::vector<std::vector<double>> expected;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* h = ir.getReadPointer (std::min (ch, ir.getNumChannels() - 1));
        const auto& x = heard[(size_t) ch];
        if (resetPos < 0)
        {
            expected.push_back (directConvolution (x, h, ir.getNumSamples(), scale));
            continue;
        }

        auto before = x, after = x;
        std::fill (before.begin() + resetPos, before.end(), 0.0f);
        std::fill (after.begin(), after.begin() + resetPos, 0.0f);
        auto y = directConvolution (before, h, ir.getNumSamples(), scale);
        const auto fromReset = directConvolution (after, h, ir.getNumSamples(), scale);
        std::copy (fromReset.begin() + resetPos, fromReset.end(), y.begin() + resetPos);
        expected.push_back (std::move (y));
    }
    return expected;
}

class ConvolverAgainstDirectSum : public ::testing::TestWithParam<ConvolutionCase>
{
};
} // namespace

//==================================================================================================
TEST_P (ConvolverAgainstDirectSum, OutputIsTheZeroLatencyConvolutionWithTheScaledResponse)
{
    const auto& c = GetParam();
    juce::Random random (11);
    const auto ir = randomResponse (c.responseChannels, c.responseLength, c.silent, random);
    const auto scale = expectedScale (ir);

    // After the whole convolution, twice the largest partition of silence: nothing may land there.
    const auto largest = c.tiers.empty() ? PartitionedConvolver::frameSize : c.tiers.back();
    const auto length = c.noise.second + c.responseLength + 2 * largest;
    std::vector<std::vector<float>> input (2, std::vector<float> ((size_t) length, 0.0f));
    for (auto& channel : input)
    {
        const auto burst = noise (c.noise.second - c.noise.first, random);
        std::copy (burst.begin(), burst.end(), channel.begin() + c.noise.first);
    }

    // The direct sum is the slow part: runs that hear the same input share it.
    std::vector<std::vector<float>> heardBefore;
    int resetBefore = -1;
    std::vector<std::vector<double>> expected;

    for (const auto& sizes : c.blocks)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (sizes.front()) + (sizes.size() > 1 ? ", ..." : ""));
        const auto plan = blockPlan (sizes, c.monoEvery, length);
        int resetPos = -1;
        for (const auto& block : plan)
            if (c.resetAt >= 0 && resetPos < 0 && block.start >= c.resetAt)
                resetPos = block.start;

        const auto heard = heardInput (input, plan);
        if (expected.empty() || heard != heardBefore || resetPos != resetBefore)
        {
            expected = expectedOutput (heard, resetPos, ir, scale);
            heardBefore = heard;
            resetBefore = resetPos;
        }

        // Every instruction set with FFTW's transforms; the portable ones, the same on every
        // processor, with this processor's own.
        const auto targets = SimdTargets::availableTargets (SpectralMultiplyAdd::compiledTargets());
        for (const auto portable : { false, true })
        test::forEachTarget (portable ? std::vector<std::int64_t> { targets.front() } : targets, [&]
        {
            SCOPED_TRACE (portable ? "portable transforms" : "FFTW's transforms");
            PartitionedConvolver convolver;
            convolver.load (ir, portable);
            EXPECT_EQ (convolver.getResponseLength(), c.responseLength);
            EXPECT_EQ (convolver.getPartitionSizes(), c.tiers);

            auto output = input;
            for (const auto& block : plan)
            {
                if (block.start == resetPos)
                    convolver.reset();
                float* channels[] { output[0].data() + block.start, output[1].data() + block.start };
                convolver.process (channels, block.mono ? 1 : 2, block.size);
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                SCOPED_TRACE ("channel " + std::to_string (ch));
                const auto& want = expected[(size_t) ch];
                const auto& got = output[(size_t) ch];
                double worst = 0.0;
                int worstAt = 0;
                for (const auto& block : plan)
                {
                    for (int i = block.start; i < block.start + block.size; ++i)
                    {
                        if (ch == 1 && block.mono)
                        {
                            ASSERT_EQ (got[(size_t) i], input[1][(size_t) i])
                                << "a mono call wrote channel 1";
                            continue;
                        }
                        const auto e = std::abs (want[(size_t) i] - got[(size_t) i]);
                        if (e > worst)
                        {
                            worst = e;
                            worstAt = i;
                        }
                    }
                }
                EXPECT_LT (worst, 1e-4 * peakOf (want)) << "at sample " << worstAt;
            }
        });
    }
}

// Tiers grow eightfold from 64 samples, or from the largest partition the response's silent lead
// allows (256 after 597 silent samples past the direct part, 512 after 1376, 1024 after 1936), up
// to 65536.
// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Responses, ConvolverAgainstDirectSum,
    ::testing::Values (
        // name                                  length  chans  silent              noise             blocks                            mono  reset   tiers
        ConvolutionCase { "OneTap",                   1, 2, {},                  { 0, 3000 },       { { 64 } },                       0,    -1, {} },
        ConvolutionCase { "ShorterThanAFrame",       50, 2, {},                  { 0, 3000 },       { { 7 }, { 64 } },                0,    -1, {} },
        ConvolutionCase { "OneFrame",                64, 2, {},                  { 0, 3000 },       { { 64 } },                       0,    -1, {} },
        ConvolutionCase { "OneFramePlusOne",         65, 2, {},                  { 0, 3000 },       { { 1 } },                        0,    -1, { 64 } },
        ConvolutionCase { "FirstTierOnly",          900, 2, { { 0, 30 } },       { 0, 5000 },       { { 100 } },                      0,    -1, { 64 } },
        ConvolutionCase { "TwoTiers",              5000, 2, {},                  { 0, 8000 },       { { 256 }, { 33 } },              0,    -1, { 64, 512 } },
        ConvolutionCase { "PreDelayStartsLarger", 16000, 2, { { 0, 661 } },      { 0, 6000 },       { { 512 } },                      0,    -1, { 256, 2048 } },
        ConvolutionCase { "PreDelayOfFifteenMilliseconds",
                                                  12000, 2, { { 0, 720 } },      { 0, 5000 },       { { 1 }, { 256 } },               0,    -1, { 256, 2048 } },
        ConvolutionCase { "EveryTier",           100000, 2, {},                  { 30000, 34000 },  { { 4096 }, { 1 }, { 1, 500, 64, 3, 4096, 17, 63, 65, 1024 } },
                                                                                                                                      0,    -1, { 64, 512, 4096, 32768 } },
        ConvolutionCase { "EveryLargerTierAfterALongPreDelay",
                                                 100000, 2, { { 0, 1440 } },     { 0, 3000 },       { { 333 } },                      0,    -1, { 512, 4096, 32768 } },
        ConvolutionCase { "LargestTierAfterALongerPreDelay",
                                                 140000, 2, { { 0, 2000 } },     { 0, 2000 },       { { 512 } },                      0,    -1, { 1024, 8192, 65536 } },
        ConvolutionCase { "SilentStretchesLeftOut",
                                                  40000, 2, { { 3000, 21000 } }, { 0, 4000 },       { { 128 } },                      0,    -1, { 64, 512, 4096 } },
        ConvolutionCase { "MonoResponse",          3000, 1, {},                  { 0, 6000 },       { { 200 } },                      0,    -1, { 64, 512 } },
        ConvolutionCase { "MonoCallsBetweenStereoOnes",
                                                  20000, 2, { { 0, 100 } },      { 0, 6000 },       { { 300, 77 } },                  3,    -1, { 64, 512, 4096 } },
        ConvolutionCase { "ResetMidTail",         30000, 2, { { 0, 700 } },      { 0, 6000 },       { { 333 } },                      0, 20000, { 256, 2048 } },
        ConvolutionCase { "ResetWithEveryTierRunning",
                                                 100000, 2, {},                  { 30000, 34000 },  { { 1000, 37 } },                 5, 33000, { 64, 512, 4096, 32768 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
// clang-format on

//==================================================================================================
TEST (PartitionedConvolver, SoundsLikeTheFrameworkConvolutionWithTheSameResponse)
{
    // The framework's convolution (normalised, untrimmed) is the model the reverb keeps to: the
    // same response must give the same level and sound.
    juce::Random random (5);
    constexpr double rate = 48000.0;
    auto response = makeImpulseResponse (rate, random);

    PartitionedConvolver ours;
    ours.load (response);

    juce::dsp::Convolution theirs;
    juce::AudioBuffer<float> copy (response);
    theirs.loadImpulseResponse (std::move (copy), rate, juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    theirs.prepare ({ rate, 512, 2 }); // runs the pending load on this thread

    const auto length = 94 * 512;
    juce::AudioBuffer<float> a (2, length), b (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            a.setSample (ch, i, i < 4800 ? 2.0f * random.nextFloat() - 1.0f : 0.0f);
    b.makeCopyOf (a);

    for (int pos = 0; pos < length; pos += 512)
    {
        float* channels[] { a.getWritePointer (0, pos), a.getWritePointer (1, pos) };
        ours.process (channels, 2, 512);

        juce::AudioBuffer<float> chunk (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            chunk.copyFrom (ch, 0, b, ch, pos, 512);
        juce::dsp::AudioBlock<float> block (chunk);
        theirs.process (juce::dsp::ProcessContextReplacing<float> (block));
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, pos, chunk, ch, 0, 512);
    }

    ASSERT_EQ (theirs.getCurrentIRSize(), response.getNumSamples())
        << "the framework never loaded the response";
    for (int ch = 0; ch < 2; ++ch)
    {
        double diff = 0.0, energy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto d = (double) a.getSample (ch, i) - b.getSample (ch, i);
            diff += d * d;
            energy += (double) b.getSample (ch, i) * b.getSample (ch, i);
        }
        ASSERT_GT (energy, 1.0) << "the framework's reverb was silent";
        EXPECT_LT (std::sqrt (diff / energy), 1e-4) << "channel " << ch;
    }
}

TEST (PartitionedConvolver, TailEndsInExactSilenceAndResetDropsIt)
{
    juce::Random random (9);
    const auto ir = randomResponse (2, 30000, { { 0, 700 } }, random);
    PartitionedConvolver convolver;
    convolver.load (ir);
    const auto largest = convolver.getPartitionSizes().back();

    const auto burst = noise (5000, random);
    std::vector<std::vector<float>> io { burst, burst };
    io[0].resize (5000 + 30000 + 3 * 8192, 0.0f);
    io[1].resize (io[0].size(), 0.0f);
    const auto out = runInBlocks (convolver, io, { 333 });

    const auto ringing = std::accumulate (out[0].begin() + 30000, out[0].begin() + 34000, 0.0,
                                          [] (double s, float x) { return s + std::abs (x); });
    EXPECT_GT (ringing, 0.0);

    // Past the end of the response, rounding noise of the transforms lingers only until the last
    // input frame has left the largest tier: two of its partitions and one 64-sample frame.
    for (size_t i = (size_t) (5000 + 30000 + 2 * largest + 64); i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], 0.0f) << "sample " << i << " after the tail should be exactly zero";

    // Reset mid-tail: the next silence is exact silence.
    io = { burst, burst };
    runInBlocks (convolver, io, { 64 });
    convolver.reset();
    std::vector<std::vector<float>> silence { std::vector<float> (40000, 0.0f),
                                              std::vector<float> (40000, 0.0f) };
    const auto after = runInBlocks (convolver, silence, { 128 });
    for (const auto& ch : after)
        for (auto x : ch)
            ASSERT_EQ (x, 0.0f);
}

TEST (PartitionedConvolver, AfterAResetItPlaysToTheBitAsANewOneWhateverCameBefore)
{
    // A reset clears only what was written since the last one. Whatever that was - nothing, part
    // of a frame, the first partitions of some tiers, the history wrapped round, every tier's
    // work and the ring wrapped round - what follows must be the very output of a new convolver.
    juce::Random random (21);
    const auto ir = randomResponse (2, 100000, { { 0, 720 } }, random);
    const auto burst = noise (3000, random);
    std::vector<std::vector<float>> after { burst, burst };
    for (auto& channel : after)
        channel.resize (3000 + 100000 + 2 * 32768, 0.0f);

    PartitionedConvolver fresh;
    fresh.load (ir);
    const auto expected = runInBlocks (fresh, after, { 448 });

    for (const auto playedBefore : { 0, 1, 63, 64, 700, 4096, 9000, 40000, 300000 })
    {
        SCOPED_TRACE ("after " + std::to_string (playedBefore) + " samples and a reset");
        // Everything written, and cleared by a reset; then the playing under test since that reset.
        PartitionedConvolver convolver;
        convolver.load (ir);
        runInBlocks (convolver, after, { 4096 });
        convolver.reset();
        runInBlocks (convolver, { noise (playedBefore, random), noise (playedBefore, random) }, { 1, 191, 64, 1000 });
        convolver.reset();
        if (playedBefore == 700)
            convolver.reset(); // twice in a row changes nothing

        const auto heard = runInBlocks (convolver, after, { 448 });
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (heard[(size_t) ch], expected[(size_t) ch]) << "channel " << ch;
    }
}

TEST (PartitionedConvolver, ProcessorsPreparedOnTwoThreadsAtOnceEachPlayTheirOwnReverb)
{
    // Preparing builds the reverb and plans its transforms with a planner that the whole process
    // shares. Two processors prepared again and again on two threads at the same time must end up
    // exactly as if each had been prepared alone.
    constexpr int rounds = 3, blockSize = 256;
    constexpr double rates[] { 48000.0, 44100.0 };

    std::unique_ptr<SurlaAudioProcessor> together[2], alone[2];
    for (int t = 0; t < 2; ++t)
        for (auto* p : { &together[t], &alone[t] })
        {
            *p = std::make_unique<SurlaAudioProcessor>();
            (*p)->setRandomSeed (1 + t);
            test::set ((*p)->apvts, "reverb", 1.0f);
        }

    std::atomic<int> arrived { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back (
            [&, t]
            {
                arrived.fetch_add (1);
                while (arrived.load() < 2)
                    std::this_thread::yield();
                for (int r = 0; r < rounds; ++r)
                    together[t]->prepareToPlay (rates[t], blockSize);
            });
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < 2; ++t)
        for (int r = 0; r < rounds; ++r)
            alone[t]->prepareToPlay (rates[t], blockSize);

    for (int t = 0; t < 2; ++t)
    {
        SCOPED_TRACE (rates[t]);
        juce::MidiBuffer score;
        score.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        score.addEvent (juce::MidiMessage::noteOff (1, 60), test::samples (0.1, rates[t]));
        const auto length = test::samples (0.5, rates[t]);
        const auto a = test::render (*together[t], score, length, blockSize);
        const auto b = test::render (*alone[t], score, length, blockSize);

        ASSERT_GT (test::rms (b, 0, test::samples (0.2, rates[t])), 1e-4) << "no reverb tail to compare";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << ", sample " << i;
    }
}
