/*
 * Checks RealFft and PartitionedConvolver against slow sums in double precision, and the convolver
 * also against JUCE's own convolution. The helpers make noise and decaying responses from a seeded
 * generator, and the expected output is the plain sum of products times the level factor that load
 * is expected to apply. The convolver works in place and keeps its history from one call to the
 * next, so a signal is handed over as consecutive blocks, and a clean start takes a new object or
 * a call to reset.
 */
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/MasterEffects.h"
#include "engine/PartitionedConvolver.h"
#include "engine/RealFft.h"

namespace
{
// Samples are uniform in [-1, 1). They advance the caller's generator, so the order in which a
// test draws its signals decides their values.
std::vector<float> noise (int n, juce::Random& random)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = 2.0f * random.nextFloat() - 1.0f;
    return v;
}

// The decay is counted from sample 0, not from the end of the lead, and falls to about 0.05 (e^-3)
// at the end, so the last partitions still carry enough signal for a mistake there to show.
juce::AudioBuffer<float> randomResponse (int numChannels, int length, int silentLead, juce::Random& random)
{
    juce::AudioBuffer<float> ir (numChannels, length);
    // A new AudioBuffer's samples are not initialised, and the loop below leaves the silent lead
    // untouched.
    ir.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = silentLead; i < length; ++i)
            ir.setSample (ch, i, (2.0f * random.nextFloat() - 1.0f) * std::exp (-3.0f * (float) i / (float) length));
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
    // One factor serves all channels, which keeps their balance. A single tap of 0.5 has an energy
    // of 0.25 and gets 0.125 / 0.5 = 0.25, so it ends up at 0.125. A nearly silent response keeps
    // a factor of 1, which avoids dividing by zero.
    return loudest < 1e-8 ? 1.0 : 0.125 / std::sqrt (loudest);
}

std::vector<double> directConvolution (const std::vector<float>& x, const float* h, int length, double scale)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        // Input before sample 0 counts as silence, so early outputs have fewer terms: with 50
        // taps, n = 10 sums 11 products and n = 100 sums 50. The length must be at least 1, as
        // length - 1 would wrap round in size_t.
        const auto kMax = std::min ((size_t) length - 1, n);
        for (size_t k = 0; k <= kMax; ++k)
            sum += (double) h[k] * x[n - k];
        y[n] = sum * scale;
    }
    return y;
}

/** Runs two channels through the convolver in blocks whose sizes cycle through `blocks`. */
std::vector<std::vector<float>> runInBlocks (PartitionedConvolver& convolver, std::vector<std::vector<float>> io,
                                             const std::vector<int>& blocks)
{
    const auto total = (int) io[0].size();
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        // The last block is cut to what is left: 17284 samples in blocks of 100 end with one of
        // 84. Sizes must be above zero, or pos would never move on.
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
} // namespace

//==================================================================================================
TEST (RealFft, MatchesTheDiscreteFourierTransformAndInvertsExactly)
{
    juce::Random random (3);

    for (int size : { 4, 8, 16, 32, 128, 1024, 8192 })
    {
        SCOPED_TRACE ("size " + std::to_string (size));
        RealFft fft (size);
        const auto x = noise (size, random);
        std::vector<float> re ((size_t) fft.getNumBins()), im (re.size());
        fft.forward (x.data(), re.data(), im.data());

        // Against the transform summed in double at a spread of bins (all of them when small),
        // always including the last one.
        std::vector<int> bins;
        // Sizes below 128 give a step of 1; 8192 gives 128, so 64 bins are summed here instead of
        // 4096.
        for (int k = 0; k < size / 2; k += std::max (1, size / 64))
            bins.push_back (k);
        bins.push_back (size / 2);

        double worst = 0.0;
        for (auto k : bins)
        {
            std::complex<double> sum;
            for (int n = 0; n < size; ++n)
                sum += (double) x[(size_t) n] * std::polar (1.0, -2.0 * M_PI * k * n / size);
            worst = std::max (worst, std::abs (sum - std::complex<double> (re[(size_t) k], im[(size_t) k])));
        }
        // Rounding error grows with the transform, so the bound does too: 8e-6 for size 4, about
        // 0.016 for size 8192.
        EXPECT_LT (worst, 2e-6 * size) << "largest bin error";

        std::vector<float> back ((size_t) size);
        // The result is compared with x directly, so the inverse has to include the 1 / size
        // factor.
        fft.inverse (re.data(), im.data(), back.data());
        for (int n = 0; n < size; ++n)
            ASSERT_NEAR (back[(size_t) n], x[(size_t) n], 2e-5f) << "sample " << n;
    }
}

//==================================================================================================
struct ConvolutionCase
{
    // Becomes part of the generated test's name, so it must be unique and contain no spaces or
    // punctuation.
    const char* name;
    int responseLength;
    int silentLead;        // leading zero samples of the response
    std::vector<int> blocks;
};

std::ostream& operator<< (std::ostream& os, const ConvolutionCase& c) { return os << c.name; }

class ConvolverAgainstDirectSum : public ::testing::TestWithParam<ConvolutionCase>
{
};

TEST_P (ConvolverAgainstDirectSum, OutputIsTheZeroLatencyConvolutionWithTheScaledResponse)
{
    const auto& c = GetParam();
    juce::Random random (11);
    const auto ir = randomResponse (2, c.responseLength, c.silentLead, random);
    const auto scale = expectedScale (ir);

    PartitionedConvolver convolver;
    convolver.load (ir);
    EXPECT_EQ (convolver.getResponseLength(), c.responseLength);

    // Long enough to fill every tier several times over and then ring out.
    const auto length = c.responseLength + 2 * 8192;
    // The channels hold different noise and meet different responses, so a mix-up between them
    // would show.
    std::vector<std::vector<float>> input { noise (length, random), noise (length, random) };
    // The noise is 15384 samples long in every case (2 * 8192 - 1000). The silence after it
    // outlasts the response by 1000 samples, so the whole tail is compared and so is the quiet
    // that follows.
    for (int ch = 0; ch < 2; ++ch)
        std::fill (input[(size_t) ch].end() - c.responseLength - 1000, input[(size_t) ch].end(), 0.0f);

    const auto output = runInBlocks (convolver, input, c.blocks);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        const auto expected = directConvolution (input[(size_t) ch], ir.getReadPointer (ch), c.responseLength, scale);
        double worst = 0.0;
        int worstAt = 0;
        for (int i = 0; i < length; ++i)
        {
            const auto e = std::abs (expected[(size_t) i] - output[(size_t) ch][(size_t) i]);
            if (e > worst)
            {
                worst = e;
                worstAt = i;
            }
        }
        EXPECT_LT (worst, 1e-4 * peakOf (expected)) << "at sample " << worstAt;
    }
}

// Response lengths sit on both sides of the 64-sample frame and reach into the later tiers. Block
// sizes of 1, 7 and 100 do not line up with a frame, while 4096 spans many frames in one call.
INSTANTIATE_TEST_SUITE_P (
    Responses, ConvolverAgainstDirectSum,
    ::testing::Values (
        ConvolutionCase { "OneTap", 1, 0, { 64 } },
        ConvolutionCase { "ShorterThanAFrame", 50, 0, { 7 } },
        ConvolutionCase { "OneFrame", 64, 0, { 64 } },
        ConvolutionCase { "OneFramePlusOne", 65, 0, { 1 } },
        ConvolutionCase { "FirstTierOnly", 900, 30, { 100 } },
        ConvolutionCase { "TwoTiers", 5000, 0, { 256 } },
        ConvolutionCase { "ThreeTiersWithPreDelay", 16000, 661, { 512 } },
        ConvolutionCase { "ThreeTiersSampleBySample", 12000, 720, { 1 } },
        ConvolutionCase { "ThreeTiersHugeBlocks", 16000, 0, { 4096 } },
        ConvolutionCase { "BlocksChangingEveryTime", 16000, 100, { 1, 500, 64, 3, 4096, 17, 63, 65, 1024 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==================================================================================================
TEST (PartitionedConvolver, SoundsLikeTheFrameworkConvolutionWithTheSameResponse)
{
    // The reverb used to be the framework's convolution (normalised, untrimmed); the new engine
    // must keep its level and sound.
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

    ASSERT_EQ (theirs.getCurrentIRSize(), response.getNumSamples()) << "the framework never loaded the response";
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
        // The ratio is one of amplitudes, so 1e-4 is a difference 80 dB below the framework's
        // output.
        EXPECT_LT (std::sqrt (diff / energy), 1e-4) << "channel " << ch;
    }
}

TEST (PartitionedConvolver, TailEndsInExactSilenceAndResetDropsIt)
{
    juce::Random random (9);
    const auto ir = randomResponse (2, 30000, 700, random);
    PartitionedConvolver convolver;
    convolver.load (ir);

    const auto burst = noise (5000, random);
    std::vector<std::vector<float>> io { burst, burst };
    io[0].resize (5000 + 30000 + 3 * 8192, 0.0f);
    io[1].resize (io[0].size(), 0.0f);
    const auto out = runInBlocks (convolver, io, { 333 });

    // The burst ended at 5000 and its tail lasts until just before 35000, so these samples are
    // pure tail. Without this check, a convolver that puts out nothing would pass the test for
    // zeros below.
    const auto ringing = std::accumulate (out[0].begin() + 30000, out[0].begin() + 34000, 0.0,
                                          [] (double s, float x) { return s + std::abs (x); });
    EXPECT_GT (ringing, 0.0);

    // Past the end of the response, rounding noise of the transforms lingers only until the last
    // input frame has left the largest tier: two of its partitions and one 64-sample frame.
    for (size_t i = 5000 + 30000 + 2 * 4096 + 64; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], 0.0f) << "sample " << i << " after the tail should be exactly zero";

    // Reset mid-tail: the next silence is exact silence.
    io = { burst, burst };
    // Stops after 5000 samples, with nearly 30000 samples of tail still due. 5000 is 78 * 64 + 8,
    // so a partly filled frame has to be dropped too.
    runInBlocks (convolver, io, { 64 });
    convolver.reset();
    std::vector<std::vector<float>> silence { std::vector<float> (40000, 0.0f), std::vector<float> (40000, 0.0f) };
    const auto after = runInBlocks (convolver, silence, { 128 });
    for (const auto& ch : after)
        for (auto x : ch)
            ASSERT_EQ (x, 0.0f);
}

TEST (PartitionedConvolver, MonoResponseServesBothChannelsAndMonoCallsConvolveChannelZero)
{
    juce::Random random (13);
    const auto ir = randomResponse (1, 3000, 0, random);
    const auto scale = expectedScale (ir);
    const auto x = noise (6000, random);
    const auto expected = directConvolution (x, ir.getReadPointer (0), 3000, scale);

    PartitionedConvolver stereo;
    stereo.load (ir);
    const auto both = runInBlocks (stereo, { x, x }, { 200 });

    PartitionedConvolver mono;
    mono.load (ir);
    auto single = x;
    // 6000 is 20 * 300, so the blocks fit exactly; a size that did not divide the length would run
    // past the end of the vector.
    for (int pos = 0; pos < (int) single.size(); pos += 300)
    {
        float* channels[] { single.data() + pos };
        mono.process (channels, 1, 300);
    }

    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (both[0][i], expected[i], 1e-4 * peakOf (expected));
        // Same input and same response: the two channels must agree exactly, not just closely.
        ASSERT_EQ (both[1][i], both[0][i]);
        ASSERT_NEAR (single[i], expected[i], 1e-4 * peakOf (expected));
    }
}
