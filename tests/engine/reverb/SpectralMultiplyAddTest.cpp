// SPDX-License-Identifier: AGPL-3.0-or-later
// The reverb's spectral multiply-add in every instruction set this processor runs, against the plain
// loop: sums over one to four spectra, adding or replacing, over runs of bins that start and end
// anywhere, vector-aligned or not, and never a bin outside the run.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "engine/reverb/SpectralMultiplyAdd.h"
#include "tests/support/Targets.h"

namespace
{
constexpr int numBins = 2100;
constexpr int maxCount = 4;

std::vector<float> randomBins (juce::Random& random)
{
    std::vector<float> bins ((size_t) numBins);
    for (auto& b : bins)
        b = 2.0f * random.nextFloat() - 1.0f;
    return bins;
}

struct Case
{
    int count, from, to;
    bool replace;
};

std::string nameOf (const Case& c)
{
    return std::to_string (c.count) + " spectra, bins " + std::to_string (c.from) + " to " +
           std::to_string (c.to) + (c.replace ? ", replacing" : ", adding");
}
} // namespace

TEST (SpectralMultiplyAdd, EveryInstructionSetSumsAsThePlainLoop)
{
    juce::Random random (5);
    std::vector<float> xRe[maxCount], xIm[maxCount], hRe[maxCount], hIm[maxCount];
    const float *xr[maxCount], *xi[maxCount], *hr[maxCount], *hi[maxCount];
    for (int k = 0; k < maxCount; ++k)
    {
        xRe[k] = randomBins (random);
        xIm[k] = randomBins (random);
        hRe[k] = randomBins (random);
        hIm[k] = randomBins (random);
        xr[k] = xRe[k].data();
        xi[k] = xIm[k].data();
        hr[k] = hRe[k].data();
        hi[k] = hIm[k].data();
    }
    const auto accRe = randomBins (random), accIm = randomBins (random);

    // Runs shorter than any vector, single bins, odd starts and ends (a partition's bins are a power
    // of two plus one, cut into units anywhere), and long runs.
    // clang-format off
    const Case cases[] {
        { 1, 0, 1, false },     { 1, 0, 2049, true },   { 1, 5, 5, false },     { 2, 3, 4, true },
        { 2, 0, 65, false },    { 2, 1, 16, true },     { 3, 7, 70, false },    { 3, 0, 513, true },
        { 4, 0, 32, false },    { 4, 13, 2100, true },  { 4, 2049, 2100, false }, { 4, 1, 4, false },
    };
    // clang-format on

    // The portable sums give the same bits on every instruction set: the first one's are kept.
    std::vector<std::vector<float>> portableFirst;

    test::forEachTarget (
        SimdTargets::availableTargets (SpectralMultiplyAdd::compiledTargets()),
        [&]
        {
            for (const auto portable : { false, true })
            for (size_t n = 0; n < std::size (cases); ++n)
            {
                const auto& c = cases[n];
                const auto multiplyAdd = SpectralMultiplyAdd::chosen (portable);
                SCOPED_TRACE (nameOf (c) + (portable ? ", portable" : ""));
                auto wantRe = accRe, wantIm = accIm, gotRe = accRe, gotIm = accIm;
                SpectralMultiplyAdd::plain (wantRe.data(), wantIm.data(), xr, xi, hr, hi, c.count, c.from, c.to,
                                            c.replace);
                multiplyAdd (gotRe.data(), gotIm.data(), xr, xi, hr, hi, c.count, c.from, c.to, c.replace);

                for (int b = 0; b < numBins; ++b)
                {
                    const auto i = (size_t) b;
                    if (b < c.from || b >= c.to)
                    {
                        ASSERT_EQ (gotRe[i], accRe[i]) << "bin " << b << " is outside the run";
                        ASSERT_EQ (gotIm[i], accIm[i]) << "bin " << b << " is outside the run";
                        continue;
                    }

                    // Fused multiply-adds and another order of the sum round differently: by a few
                    // units of the size of the terms.
                    double size = c.replace ? 0.0 : std::abs (accRe[i]) + std::abs (accIm[i]);
                    for (int k = 0; k < c.count; ++k)
                        size += (std::abs (xr[k][b]) + std::abs (xi[k][b])) * (std::abs (hr[k][b]) + std::abs (hi[k][b]));
                    const auto tolerance = 4.0e-7 * size;
                    ASSERT_NEAR (gotRe[i], wantRe[i], tolerance) << "bin " << b;
                    ASSERT_NEAR (gotIm[i], wantIm[i], tolerance) << "bin " << b;
                }

                if (! portable)
                    continue;
                auto both = gotRe;
                both.insert (both.end(), gotIm.begin(), gotIm.end());
                if (portableFirst.size() < std::size (cases))
                    portableFirst.push_back (both);
                else
                    ASSERT_EQ (both, portableFirst[n]) << "the portable sums differ from the first instruction set's";
            }
        });
}
