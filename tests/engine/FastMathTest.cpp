/*
 * Sweeps SurlaMath's sine and tanh over dense grids of inputs, keeps the worst error against the
 * double-precision standard library, and then checks the values that have to come out exactly.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "engine/FastMath.h"

TEST (FastMath, SineOfCyclesMatchesTheLibraryToWellBelowFloatRounding)
{
    double worst = 0.0;
    for (int i = 0; i <= 2000000; ++i)
    {
        // The step is 3.5e-6 cycles, and the sweep runs from -3 to 4.
        const auto x = -3.0 + 7.0 * i / 2000000.0; // several cycles either side of zero
        worst = std::max (worst, std::abs (SurlaMath::sinCycles (x) - std::sin (2.0 * M_PI * x)));
    }
    EXPECT_LT (worst, 1.0e-11);

    // Whole and half cycles fold to exactly zero; the quarters reach the peaks.
    for (auto x : { 0.0, 0.5, 1.0, -0.5, 7.0 })
        EXPECT_EQ (std::abs (SurlaMath::sinCycles (x)), 0.0) << x;
    EXPECT_NEAR (SurlaMath::sinCycles (0.25), 1.0, 1.0e-11);
    EXPECT_NEAR (SurlaMath::sinCycles (0.75), -1.0, 1.0e-11);
    EXPECT_NEAR (SurlaMath::sinRadians (1.0), std::sin (1.0), 1.0e-11);
}

TEST (FastMath, TanhIsAsExactAsTheLibraryFloatTanhAndSaturates)
{
    double worstRelative = 0.0;
    for (int i = -3000000; i <= 3000000; ++i)
    {
        const auto x = (float) i * 4.0e-6f; // -12 .. 12, dense around the series/exp switch at 0.5
        const auto reference = std::tanh ((double) x);
        // The relative error has no meaning at zero, so i = 0 is left out here and checked for
        // equality below.
        if (reference != 0.0)
            worstRelative = std::max (worstRelative, std::abs ((SurlaMath::tanh (x) - reference) / reference));
    }
    EXPECT_LT (worstRelative, 2.0 * FLT_EPSILON);

    EXPECT_EQ (SurlaMath::tanh (0.0f), 0.0f);
    EXPECT_EQ (SurlaMath::tanh (1.0e4f), 1.0f);
    EXPECT_EQ (SurlaMath::tanh (-1.0e4f), -1.0f);
    EXPECT_EQ (SurlaMath::tanh (-0.3f), -SurlaMath::tanh (0.3f));
    // A NaN has to come through rather than be clamped to 1 or -1.
    EXPECT_TRUE (std::isnan (SurlaMath::tanh (std::nanf (""))));
}
