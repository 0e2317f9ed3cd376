// SPDX-License-Identifier: AGPL-3.0-or-later
// The engine's own elementary functions: as accurate as the C library's over the ranges the engine
// uses them in, and the same bits in every vector lane, on every instruction set, as for plain
// doubles. This file is compiled once per instruction set (the per-target part) and once plainly
// (the tests).

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target, so the path must be
// one the build's include directories can find. The #undef comes first because another Highway
// file may already have set the macro.
#define HWY_TARGET_INCLUDE "tests/maths/ExactMathTest.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include <vector>

#include "engine/simd/ExactMath-inl.h"

#ifndef SURLA_TESTS_EXACT_MATH_TEST_TYPES
#define SURLA_TESTS_EXACT_MATH_TEST_TYPES
namespace test
{
/** A function of the table below, applied to every input in vector lanes. */
enum class Function
{
    exp,
    exp2,
    exp2Small,
    log,
    pow,
    powForFloat,
    sin,
    cos,
    sinCycles,
    sinOfSmallAngle,
    tanh
};

// One function's inputs and results, filled by the test and handed by reference to ApplyInLanes.
// It stands outside HWY_NAMESPACE so that the versions for all targets take the same type, as a
// shared dispatch table needs; the guard above keeps the repeated inclusion from defining it
// twice.
struct LaneRun
{
    Function function;
    // For pow and powForFloat, y must be as long as x, since both are loaded at the same index.
    std::vector<double> x, y; // y: the second argument of pow
    std::vector<double> out;
};
} // namespace test
#endif

// Code from here to HWY_AFTER_NAMESPACE is compiled with the current target's instructions
// enabled.
HWY_BEFORE_NAMESPACE();
namespace test
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Works through x in whole vectors. Elements after the last whole vector are not computed and stay
// 0.0 in out, so the caller picks a length that every lane count divides: 4096 inputs make 2048
// steps with two lanes and 512 with eight.
static void ApplyInLanes (LaneRun& run)
{
    const hn::ScalableTag<double> d;
    using M = SurlaSimd::HWY_NAMESPACE::ExactMath::Lanes<decltype (d)>;
    namespace Maths = SurlaSimd::HWY_NAMESPACE::ExactMath;
    // Asked at run time, because on targets with scalable vectors the lane count is not known to
    // the compiler.
    const auto step = hn::Lanes (d);
    // Clears what the previous target wrote, so that old results cannot pass for this target's.
    run.out.assign (run.x.size(), 0.0);
    for (size_t i = 0; i + step <= run.x.size(); i += step)
    {
        // An unaligned load: a std::vector<double> need not start on a vector boundary.
        const auto x = hn::LoadU (d, run.x.data() + i);
        // Set by the switch alone, which has no default: a new Function needs its own case, or an
        // unset vector is stored below.
        hn::Vec<decltype (d)> y;
        switch (run.function)
        {
            case Function::exp: y = Maths::exp<M> (x); break;
            case Function::exp2: y = Maths::exp2<M> (x); break;
            case Function::exp2Small: y = Maths::exp2Small<M> (x); break;
            case Function::log: y = Maths::log<M> (x); break;
            case Function::pow: y = Maths::pow<M> (x, hn::LoadU (d, run.y.data() + i)); break;
            case Function::powForFloat: y = Maths::powForFloat<M> (x, hn::LoadU (d, run.y.data() + i)); break;
            case Function::sin:
            case Function::cos:
            {
                // One call gives both sine and cosine, so the two cases share it and keep the half
                // they were asked for.
                hn::Vec<decltype (d)> s, c;
                Maths::sinCos<M> (x, s, c);
                y = run.function == Function::sin ? s : c;
                break;
            }
            case Function::sinCycles: y = Maths::sinCycles<M> (x); break;
            case Function::sinOfSmallAngle: y = Maths::sinOfSmallAngle<M> (x); break;
            case Function::tanh: y = Maths::tanh<M> (x); break;
        }
        hn::StoreU (y, d, run.out.data() + i);
    }
}

} // namespace HWY_NAMESPACE
} // namespace test
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cmath>
#include <functional>
#include <utility>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "maths/ExactMath.h"
#include "tests/support/Targets.h"

namespace test
{
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH reads below. It has to stand
// in the namespace around HWY_NAMESPACE, and in the part compiled once.
HWY_EXPORT (ApplyInLanes);

namespace
{
using Scalar = ExactMath::Scalar;

/** Each function over the range the engine uses it in, the plain version, and the C library's in
    long double as the truth. */
struct Range
{
    const char* name;
    Function function;
    double lo, hi;
    // Takes two arguments for every row, so that the tests can call all rows alike; functions of
    // one argument ignore the second.
    std::function<double (double, double)> mine;
    std::function<long double (long double, long double)> truth;
    // Left at zero for functions of one argument, for which the drawn y then comes out as 0.0.
    double yLo = 0.0, yHi = 0.0; // pow's exponent
};

// The order of the rows matters: the accuracy test pairs them with its bounds by index.
std::vector<Range> ranges()
{
    // Kept in long double, so that rounding the constant to a double adds no error to the truth.
    constexpr long double twoPi = 6.283185307179586476925286766559L;
    return {
        { "exp", Function::exp, -700.0, 700.0, [] (double x, double) { return ExactMath::exp (x); },
          [] (long double x, long double) { return std::exp (x); } },
        { "exp of a decay", Function::exp, -30.0, 0.0, [] (double x, double) { return ExactMath::exp (x); },
          [] (long double x, long double) { return std::exp (x); } },
        { "exp2", Function::exp2, -60.0, 60.0, [] (double x, double) { return ExactMath::exp2 (x); },
          [] (long double x, long double) { return std::exp2 (x); } },
        { "exp2 of a few cents", Function::exp2Small, -0.0625, 0.0625,
          [] (double x, double) { return ExactMath::exp2Small<Scalar> (x); },
          [] (long double x, long double) { return std::exp2 (x); } },
        { "log", Function::log, 1.0e-30, 1.0e30, [] (double x, double) { return ExactMath::log (x); },
          [] (long double x, long double) { return std::log (x); } },
        { "pow", Function::pow, 1.0e-3, 500.0, [] (double x, double y) { return ExactMath::pow (x, y); },
          [] (long double x, long double y) { return std::pow (x, y); }, -1.0, 1.0 },
        { "pow for floats", Function::powForFloat, 1.0, 1.0e5,
          [] (double x, double y) { return ExactMath::powForFloat<Scalar> (x, y); },
          [] (long double x, long double y) { return std::pow (x, y); }, -1.0, 1.0 },
        { "sin", Function::sin, -40000.0, 40000.0, [] (double x, double) { return ExactMath::sin (x); },
          [] (long double x, long double) { return std::sin (x); } },
        { "cos", Function::cos, -40000.0, 40000.0, [] (double x, double) { return ExactMath::cos (x); },
          [] (long double x, long double) { return std::cos (x); } },
        { "sin of cycles", Function::sinCycles, -0.5, 0.5,
          [] (double p, double) { return ExactMath::sinCycles<Scalar> (p); },
          [twoPi] (long double p, long double) { return std::sin (twoPi * p); } },
        { "sin of a small angle", Function::sinOfSmallAngle, 0.0, 9.4,
          [] (double x, double) { return ExactMath::sinOfSmallAngle<Scalar> (x); },
          [] (long double x, long double) { return std::sin (x); } },
        { "tanh", Function::tanh, -9.0, 9.0, [] (double x, double) { return ExactMath::tanh (x); },
          [] (long double x, long double) { return std::tanh (x); } },
    };
}

/** Inputs spread over the range: evenly, and geometrically for a range of many decades. */
std::vector<double> inputs (const Range& r, int count, juce::Random& random)
{
    std::vector<double> x;
    // Only log qualifies, with a ratio of 1e60: u = 0.5 gives 1e-30 * 1e30 = 1, where an even
    // spread would put nearly all inputs close to 1e30. pow's ratio is 5e5, so it stays even.
    // Testing lo > 0 first avoids dividing by a zero or negative end.
    const auto geometric = r.lo > 0.0 && r.hi / r.lo > 1.0e6;
    for (int i = 0; i < count; ++i)
    {
        const auto u = random.nextDouble();
        x.push_back (geometric ? r.lo * std::pow (r.hi / r.lo, u) : r.lo + (r.hi - r.lo) * u);
    }
    return x;
}
} // namespace

// Keeps the worst error of 20000 inputs per row and checks it once, so a failure reports how far
// off the function gets rather than a list of inputs.
TEST (ExactMath, AsAccurateAsTheEngineNeedsOverItsRanges)
{
    // Relative error for most, absolute where the function passes through zero; the bound is what
    // each function is documented to give.
    struct Bound
    {
        const char* name;
        // A relative bound above zero selects relative error; zero selects the absolute one.
        double relative, absolute;
    };
    // Must follow the order of ranges(), as the names are not compared: row 5 there, pow, gets
    // entry 5 here, 2.0e-15. For scale, 4.0e-16 is about 1.8 times the gap between 1.0 and the
    // next double.
    const Bound bounds[] { { "exp", 4.0e-16, 0.0 },          { "exp of a decay", 4.0e-16, 0.0 },
                           { "exp2", 4.0e-16, 0.0 },         { "exp2 of a few cents", 3.0e-16, 0.0 },
                           { "log", 4.0e-16, 0.0 },          { "pow", 2.0e-15, 0.0 },
                           { "pow for floats", 1.0e-12, 0.0 },
                           { "sin", 0.0, 3.0e-16 },          { "cos", 0.0, 3.0e-16 },
                           { "sin of cycles", 0.0, 1.2e-10 }, { "sin of a small angle", 0.0, 2.0e-15 },
                           { "tanh", 1.2e-9, 0.0 } };

    // The fixed seed repeats the same inputs on each run. All rows draw from this one generator,
    // so adding a row changes the inputs of those after it.
    juce::Random random (17);
    const auto all = ranges();
    for (size_t k = 0; k < all.size(); ++k)
    {
        const auto& r = all[k];
        SCOPED_TRACE (r.name);
        double worst = 0.0;
        for (const auto x : inputs (r, 20000, random))
        {
            const auto y = r.yLo + (r.yHi - r.yLo) * random.nextDouble();
            const auto want = r.truth ((long double) x, (long double) y);
            // Subtracted in long double, before any narrowing, since the errors sought are about
            // as small as a double's own rounding.
            const auto error = std::abs ((long double) r.mine (x, y) - want);
            const auto scaled = bounds[k].relative > 0.0 ? (double) (error / std::abs (want)) : (double) error;
            worst = std::max (worst, scaled);
        }
        EXPECT_LE (worst, bounds[k].relative > 0.0 ? bounds[k].relative : bounds[k].absolute);
    }
}

TEST (ExactMath, FloatResultsAreCorrectlyRoundedAlmostAlways)
{
    // What the engine keeps as floats: within one unit of the correctly rounded float (the true
    // value rounded once), and equal to it in nearly every case. (The C library's tanhf, for one,
    // is sometimes two units off.)
    juce::Random random (23);
    int differ = 0, total = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const auto x = (float) (8.0 * random.nextDouble() - 4.0);
        // Shifted away from zero for log and pow, which need positive arguments: at least 0.001
        // and 0.5.
        const auto positive = std::abs (x) + 1.0e-3f, base = std::abs (x) + 0.5f;
        // Widening a float is exact, so the truth is taken at the very x the float function
        // received.
        const auto lx = (long double) x;
        const std::pair<float, long double> pairs[] {
            { ExactMath::expf (x), std::exp (lx) },   { ExactMath::exp2f (x), std::exp2 (lx) },
            { ExactMath::tanhf (x), std::tanh (lx) }, { ExactMath::sinf (x), std::sin (lx) },
            { ExactMath::cosf (x), std::cos (lx) },   { ExactMath::logf (positive), std::log ((long double) positive) },
            { ExactMath::powf (base, 0.37f), std::pow ((long double) base, (long double) 0.37f) }
        };
        for (const auto& [mine, truth] : pairs)
        {
            ++total;
            const auto rounded = (float) truth;
            if (mine == rounded)
                continue;
            ++differ;
            // The gap to the next float away from zero. Taking the magnitude first makes this hold
            // for negative results too, and 1.0e30f is merely a direction, far above the largest
            // value here, e^4 or about 55.
            const auto unit = std::nextafter (std::abs (rounded), 1.0e30f) - std::abs (rounded);
            ASSERT_LE (std::abs (mine - rounded), unit) << "at " << x;
        }
    }
    // Seven results for each of 100000 inputs make 700000, so fewer than 7000 may differ.
    EXPECT_LT (differ, total / 100);
}

TEST (ExactMath, EveryLaneOnEveryInstructionSetGivesThePlainBits)
{
    juce::Random random (29);
    const auto all = ranges();
    std::vector<LaneRun> runs;
    for (const auto& r : all)
    {
        // 4096 is a multiple of the usual lane counts, so ApplyInLanes leaves no uncomputed tail.
        // y starts empty and is filled below to the length of x.
        LaneRun run { r.function, inputs (r, 4096, random), {}, {} };
        for (size_t i = 0; i < run.x.size(); ++i)
            run.y.push_back (r.yLo + (r.yHi - r.yLo) * random.nextDouble());
        runs.push_back (std::move (run));
    }

    // The inputs are drawn before this loop, so each target computes the same ones and is held to
    // the same plain results.
    forEachTarget (SimdTargets::availableTargets (HWY_TARGETS),
                   [&]
                   {
                       for (size_t k = 0; k < runs.size(); ++k)
                       {
                           SCOPED_TRACE (all[k].name);
                           auto& run = runs[k];
                           // Calls the version for the target selected at this moment, overwriting
                           // run.out. The comparison that follows allows no tolerance, and a
                           // failed ASSERT leaves just this call of the lambda.
                           HWY_DYNAMIC_DISPATCH (ApplyInLanes) (run);
                           for (size_t i = 0; i < run.x.size(); ++i)
                               ASSERT_EQ (run.out[i], all[k].mine (run.x[i], run.y[i])) << "at " << run.x[i];
                       }
                   });
}
} // namespace test

#endif // HWY_ONCE
