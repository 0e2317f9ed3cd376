// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "engine/reverb/PiecewiseRealFft.h"

namespace
{
struct TransformCase
{
    int size, largestPiece; // the transform runs in one piece when size <= largestPiece
};

std::ostream& operator<< (std::ostream& os, const TransformCase& c)
{
    return os << c.size << " in pieces of " << c.largestPiece;
}

class PiecewiseRealFftSizes : public ::testing::TestWithParam<TransformCase>
{
};
} // namespace

TEST_P (PiecewiseRealFftSizes, MatchesTheDiscreteFourierTransformAndInvertsExactly)
{
    const auto [size, largestPiece] = GetParam();
    for (const auto transform : { PiecewiseRealFft::Transform::fftw, PiecewiseRealFft::Transform::portable })
    {
    SCOPED_TRACE (transform == PiecewiseRealFft::Transform::fftw ? "FFTW" : "portable");
    PiecewiseRealFft fft (size, largestPiece, transform);
    ASSERT_EQ (fft.getNumBins(), size / 2 + 1);

    juce::Random random (3);
    std::vector<float> x ((size_t) size);
    for (auto& v : x)
        v = 2.0f * random.nextFloat() - 1.0f;

    // The input sits in a circular buffer twice its size, wrapping around the end, and the pieces
    // run one by one; the output arrays start out holding garbage.
    const auto ringSize = 2 * size, start = size + size / 2 + 3;
    std::vector<float> ring ((size_t) ringSize, 99.0f);
    for (int n = 0; n < size; ++n)
        ring[(size_t) ((start + n) & (ringSize - 1))] = x[(size_t) n];

    std::vector<float> re ((size_t) fft.getNumBins(), 7.0f), im (re.size(), 7.0f);
    for (int piece = 0; piece < fft.getNumPieces(); ++piece)
        fft.forward (piece, ring.data(), start, ringSize - 1, re.data(), im.data());

    // Against the transform summed in double at a spread of bins (all of them when small), always
    // including the last one. Rounding grows with the spectrum's size, about the square root of
    // the number of points.
    std::vector<int> bins;
    for (int k = 0; k < size / 2; k += std::max (1, size / 64))
        bins.push_back (k);
    bins.push_back (size / 2);

    double worst = 0.0;
    int worstBin = 0;
    for (auto k : bins)
    {
        std::complex<double> sum;
        for (int n = 0; n < size; ++n)
            sum += (double) x[(size_t) n] * std::polar (1.0, -2.0 * M_PI * ((double) k * n / size));
        const auto error = std::abs (sum - std::complex<double> (re[(size_t) k], im[(size_t) k]));
        if (error > worst)
        {
            worst = error;
            worstBin = k;
        }
    }
    EXPECT_LT (worst, 2e-6 * std::sqrt ((double) size)) << "at bin " << worstBin;

    // The inverse is unscaled: size times the signal.
    std::vector<float> back ((size_t) size, 99.0f);
    fft.inverse (re.data(), im.data(), back.data());
    for (int n = 0; n < size; ++n)
        ASSERT_NEAR (back[(size_t) n] / (float) size, x[(size_t) n], 3e-6f) << "sample " << n;

    // Asked for the second half only, it writes those samples, the same, and leaves the rest.
    std::vector<float> half ((size_t) size, 99.0f);
    fft.inverse (re.data(), im.data(), half.data(), size / 2);
    for (int n = 0; n < size; ++n)
        ASSERT_EQ (half[(size_t) n], n < size / 2 ? 99.0f : back[(size_t) n]) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Transforms, PiecewiseRealFftSizes,
                          ::testing::Values (TransformCase { 4, 4096 }, TransformCase { 8, 32 },
                                             TransformCase { 128, 4096 }, TransformCase { 128, 32 },
                                             TransformCase { 1024, 64 }, TransformCase { 64, 4 },
                                             TransformCase { 8192, 8192 }, TransformCase { 8192, 4096 },
                                             TransformCase { 32768, 32 }, TransformCase { 65536, 4096 }),
                          [] (const auto& testInfo)
                          {
                              return std::to_string (testInfo.param.size) + "InPiecesOf" +
                                     std::to_string (testInfo.param.largestPiece);
                          });
