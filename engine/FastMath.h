#pragma once

#include <cmath>

/** Cheaper evaluations of the voice's per-sample functions, accurate to float rounding.

    The voice evaluates two sines and a tanh for every sample of every voice; the library versions
    handle arguments and precisions the voice never needs. These keep the results within a few
    units in the last place of a float (checked against the library over dense grids in the tests).
*/
namespace SurlaMath
{
/** sin (2 pi x) for any finite x (in cycles), in double; error below 1e-11. */
inline double sinCycles (double x) noexcept
{
    // Fold to a quarter cycle, where an odd Taylor series to the 15th power is exact to ~7e-12.
    auto y = x - std::floor (x + 0.5); // -0.5 .. 0.5
    if (y > 0.25)
        y = 0.5 - y;
    else if (y < -0.25)
        y = -0.5 - y;

    const auto z = y * 6.283185307179586476925286766559;
    const auto z2 = z * z;
    return z
           * (1.0
              + z2
                    * (-1.0 / 6.0
                       + z2
                             * (1.0 / 120.0
                                + z2
                                      * (-1.0 / 5040.0
                                         + z2
                                               * (1.0 / 362880.0
                                                  + z2
                                                        * (-1.0 / 39916800.0
                                                           + z2 * (1.0 / 6227020800.0 + z2 * (-1.0 / 1307674368000.0))))))));
}

/** sin (x) for x in radians, in double; error below 1e-11. */
inline double sinRadians (double x) noexcept
{
    return sinCycles (x * 0.15915494309189533577); // 1 / 2 pi
}

/** tanh for any finite float, within a few units in the last place. */
inline float tanh (float x) noexcept
{
    const auto ax = std::abs (x);
    if (ax < 0.5f)
    {
        // Odd Taylor series of tanh up to the 17th power; its remainder at 0.5 is below 1e-8.
        const auto x2 = (double) x * (double) x;
        const auto p = 1.0
                       + x2
                             * (-1.0 / 3.0
                                + x2
                                      * (2.0 / 15.0
                                         + x2
                                               * (-17.0 / 315.0
                                                  + x2
                                                        * (62.0 / 2835.0
                                                           + x2
                                                                 * (-1382.0 / 155925.0
                                                                    + x2
                                                                          * (21844.0 / 6081075.0
                                                                             + x2
                                                                                   * (-929569.0 / 638512875.0
                                                                                      + x2
                                                                                            * (6404582.0
                                                                                               / 10854718875.0))))))));
        return (float) (x * p);
    }

    // (1 - e^-2|x|) / (1 + e^-2|x|): no cancellation once |x| >= 0.5, no overflow for large |x|.
    const auto t = std::exp (-2.0f * ax);
    const auto r = (1.0f - t) / (1.0f + t);
    return x < 0.0f ? -r : r;
}
} // namespace SurlaMath
