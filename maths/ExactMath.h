// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

/** The engine's elementary functions for plain values: the same bits on every processor, where the
    C library's differ (see ExactMathBody.h). The voices' vector code runs the same functions on
    vectors (engine/simd/ExactMath-inl.h); the scalar side of the engine, the parameter ranges, the randomizer
    and the reverb's response use these. Any thread; no allocation.
*/
namespace ExactMath
{
/** The plain-double policy of ExactMathBody.h. */
struct Scalar
{
    using V = double;
    static double add (double a, double b) noexcept { return a + b; }
    static double sub (double a, double b) noexcept { return a - b; }
    static double mul (double a, double b) noexcept { return a * b; }
    static double div (double a, double b) noexcept { return a / b; }
    static double splat (double c) noexcept { return c; }
    static double floor (double x) noexcept { return std::floor (x); }
    static double sqrt (double x) noexcept { return std::sqrt (x); }
    static double abs (double x) noexcept { return std::fabs (x); }
    static double min (double a, double b) noexcept { return b < a ? b : a; }
    static double max (double a, double b) noexcept { return a < b ? b : a; }
    static bool less (double a, double b) noexcept { return a < b; }
    static double select (bool yes, double a, double b) noexcept { return yes ? a : b; }
    /** x 2^k, with 2^k made from its bits, as the vector policy does. */
    static double scale (double x, double k) noexcept
    {
        const auto bits = (std::uint64_t) ((std::int64_t) k + 1023) << 52;
        double power;
        std::memcpy (&power, &bits, sizeof (power));
        return x * power;
    }

    static double split (double x, double& exponent) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        exponent = (double) ((std::int64_t) (bits >> 52) - 1022);
        bits = (bits & 0x000fffffffffffffULL) | 0x3fe0000000000000ULL;
        double mantissa;
        std::memcpy (&mantissa, &bits, sizeof (mantissa));
        return mantissa;
    }
};

#include "maths/ExactMathBody.h"

/** e^x. */
inline double exp (double x) noexcept { return ExactMath::exp<Scalar> (x); }

/** 2^x. */
inline double exp2 (double x) noexcept { return ExactMath::exp2<Scalar> (x); }

/** The natural logarithm of x > 0. */
inline double log (double x) noexcept { return ExactMath::log<Scalar> (x); }

/** x^y for x > 0. */
inline double pow (double x, double y) noexcept { return ExactMath::pow<Scalar> (x, y); }

/** sin x and cos x at once. */
inline void sinCos (double x, double& sinX, double& cosX) noexcept
{
    ExactMath::sinCos<Scalar> (x, sinX, cosX);
}

inline double sin (double x) noexcept
{
    double s, c;
    sinCos<Scalar> (x, s, c);
    return s;
}

inline double cos (double x) noexcept
{
    double s, c;
    sinCos<Scalar> (x, s, c);
    return c;
}

/** tanh x, as accurate as a float needs. */
inline double tanh (double x) noexcept { return ExactMath::tanh<Scalar> (x); }

/** The float functions the engine uses, each computed in double and rounded once. */
inline float expf (float x) noexcept { return (float) exp (x); }
inline float exp2f (float x) noexcept { return (float) exp2 (x); }
inline float logf (float x) noexcept { return (float) log (x); }
inline float powf (float x, float y) noexcept { return (float) pow (x, y); }
inline float sinf (float x) noexcept { return (float) sin (x); }
inline float cosf (float x) noexcept { return (float) cos (x); }
inline float tanhf (float x) noexcept { return (float) tanh (x); }
} // namespace ExactMath
