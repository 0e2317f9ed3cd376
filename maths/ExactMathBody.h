// SPDX-License-Identifier: AGPL-3.0-or-later
// The engine's own elementary functions, written once for plain doubles and for vectors of them.
//
// No include guard: this file is included inside each namespace that needs the functions, once as
// plain C++ (maths/ExactMath.h, namespace ExactMath) and once per instruction set inside the
// vector library's per-target namespace (engine/simd/ExactMath-inl.h), so that each copy is compiled
// with the right target attributes. Every function is a template over a policy M that supplies the
// value type M::V (double, or a vector of doubles: some have no operators) and:
//
//   M::add, M::sub, M::mul, M::div  each rounded once
//   M::splat (double c)            c as a V
//   M::floor (V), M::sqrt (V), M::abs (V), M::min (V, V), M::max (V, V)
//   M::less (V a, V b)             the mask a < b; M::select (mask, yes, no)
//   M::scale (V x, V k)            x 2^k for whole k, when x 2^k is a normal double
//   M::split (V x, V& e)           m with x = m 2^e and 1/2 <= m < 1, for a positive normal x
//
// Why: the same inputs must give the same bits on every processor. Each function here is a fixed
// sequence of additions, subtractions, multiplications, divisions and square roots, each rounded
// once as IEEE arithmetic rounds it on every processor, with no fused multiply-add (the project is
// compiled with -ffp-contract=off) and no call into the C library, whose results differ between
// processors (glibc picks variants built for fused multiply-adds at load time). Accuracy: within a
// few units in the last place of a double over the ranges each function states; the constants come
// from tools/maths/polynomials.py.

// pi / 2 in three parts of 33 bits: k times each is exact for |k| < 2^20.
constexpr double halfPi1 = 1.5707963267341256;
constexpr double halfPi2 = 6.077100506303966e-11;
constexpr double halfPi3 = 2.0222662487111665e-21;
constexpr double twoOverPi = 0.6366197723675814;
// ln 2 in two parts, the first of 32 bits.
constexpr double ln2Hi = 0.6931471803691238;
constexpr double ln2Lo = 1.9082149288430703e-10;
constexpr double log2e = 1.4426950408889634;

// e^r = sum r^n / n!, n = 0 .. 13: below 1e-17 relative for |r| <= ln 2 / 2.
constexpr double expTaylor[] { 1.0, 1.0, 0.5, 0.16666666666666666, 0.041666666666666664, 0.008333333333333333,
                               0.001388888888888889, 0.0001984126984126984, 2.48015873015873e-05,
                               2.7557319223985893e-06, 2.755731922398589e-07, 2.505210838544172e-08,
                               2.08767569878681e-09, 1.6059043836821613e-10 };
// 2^x = sum (x ln 2)^n / n!, n = 0 .. 8: below 1e-17 relative for |x| <= 1/16.
constexpr double exp2SmallTaylor[] { 1.0, 0.6931471805599453, 0.24022650695910072, 0.05550410866482158,
                                     0.009618129107628477, 0.0013333558146428443, 0.0001540353039338161,
                                     1.5252733804059841e-05, 1.321548679014431e-06 };
// sin r = r + r^3 sum (-1)^(n+1) r^(2n) / (2n + 3)!, n = 0 .. 7, and cos r = 1 - r^2 / 2 + r^4 sum
// (-1)^n r^(2n) / (2n + 4)!, n = 0 .. 7: for |r| <= pi / 4.
constexpr double sinTaylor[] { -0.16666666666666666, 0.008333333333333333, -0.0001984126984126984,
                               2.7557319223985893e-06, -2.505210838544172e-08, 1.6059043836821613e-10,
                               -7.647163731819816e-13, 2.8114572543455206e-15 };
constexpr double cosTaylor[] { 0.041666666666666664, -0.001388888888888889, 2.48015873015873e-05,
                               -2.755731922398589e-07, 2.08767569878681e-09, -1.1470745597729725e-11,
                               4.779477332387385e-14, -1.5619206968586225e-16 };
// log m = 2 s sum s^(2n) / (2n + 1), s = (m - 1) / (m + 1), n = 0 .. 11: for sqrt(1/2) <= m <= sqrt(2).
constexpr double logSeries[] { 2.0, 0.6666666666666666, 0.4, 0.2857142857142857, 0.2222222222222222,
                               0.18181818181818182, 0.15384615384615385, 0.13333333333333333,
                               0.11764705882352941, 0.10526315789473684, 0.09523809523809523,
                               0.08695652173913043 };
// sin (2 pi p) = p S(p^2) for |p| <= 1/4, fitted: within 1.1e-10, far below a float's rounding.
constexpr double sineCycles[] { 6.283185307072264, -41.341702116744, 81.60522617402967, -76.70427987604262,
                                42.009779303153906, -14.393966295455941 };
// The same to within 7.2e-16, for sines that feed phases and must keep a double's accuracy.
constexpr double sineCyclesPrecise[] { 6.283185307179585, -41.341702240398284, 81.60524927557977,
                                       -76.70585968962867, 42.05868995395094, -15.09450614073429,
                                       3.817365633469135, -0.6925067010720717 };
// tanh x = x P(x^2) / Q(x^2) for |x| <= 9.1, fitted: within 1.1e-9 relative, so that rounded to a
// float it is the correctly rounded tanh in 99 % of cases and one unit off in the others. Beyond
// 9.1 a float's tanh is 1.
constexpr double tanhTop = 9.1;
constexpr double tanhP[] { 1.0, 0.13783141852595535, 0.0040056492441895636, 3.152506804152285e-05,
                           5.052683264295554e-08 };
constexpr double tanhQ[] { 1.0, 0.47116474507701767, 0.02772724408469602, 0.0004202175538631555,
                           1.6124173110815492e-06, 7.325796421990577e-10 };

/** sum c[n] x^n by Horner's rule, highest power first. */
template <class M, size_t count> inline typename M::V polynomial (typename M::V x, const double (&c)[count])
{
    auto sum = M::splat (c[count - 1]);
    for (size_t n = count - 1; n-- > 0;)
        sum = M::add (M::mul (sum, x), M::splat (c[n]));
    return sum;
}

/** The nearest whole number to x, halves up: floor (x + 1/2). */
template <class M> inline typename M::V nearest (typename M::V x)
{
    return M::floor (M::add (x, M::splat (0.5)));
}

/** 2^x for |x| <= 1/16: pitch modulation of a few dozen cents. */
template <class M> inline typename M::V exp2Small (typename M::V x)
{
    return polynomial<M> (x, exp2SmallTaylor);
}

/** e^x for x from -708 to 709; 0 below -708. */
template <class M> inline typename M::V exp (typename M::V x)
{
    using V = typename M::V;
    const V clamped = M::min (M::max (x, M::splat (-708.0)), M::splat (709.0));
    const V k = nearest<M> (M::mul (clamped, M::splat (log2e)));
    const V r = M::sub (M::sub (clamped, M::mul (k, M::splat (ln2Hi))), M::mul (k, M::splat (ln2Lo)));
    const V e = M::scale (polynomial<M> (r, expTaylor), k);
    return M::select (M::less (x, M::splat (-708.0)), M::splat (0.0), e);
}

/** 2^x for x from -1022 to 1023. */
template <class M> inline typename M::V exp2 (typename M::V x)
{
    using V = typename M::V;
    const V clamped = M::min (M::max (x, M::splat (-1022.0)), M::splat (1023.0));
    const V k = nearest<M> (clamped);
    const V r = M::mul (M::sub (clamped, k), M::splat (ln2Hi + ln2Lo));
    return M::scale (polynomial<M> (r, expTaylor), k);
}

/** The natural logarithm of a positive normal x. */
template <class M> inline typename M::V log (typename M::V x)
{
    using V = typename M::V;
    V e;
    V m = M::split (x, e); // 1/2 <= m < 1
    const auto low = M::less (m, M::splat (0.70710678118654752));
    m = M::select (low, M::add (m, m), m);
    e = M::select (low, M::sub (e, M::splat (1.0)), e);
    const V s = M::div (M::sub (m, M::splat (1.0)), M::add (m, M::splat (1.0)));
    const V logM = M::mul (s, polynomial<M> (M::mul (s, s), logSeries));
    return M::add (M::mul (e, M::splat (ln2Hi)), M::add (M::mul (e, M::splat (ln2Lo)), logM));
}

/** x^y for a positive normal x, as e^(y log x). */
template <class M> inline typename M::V pow (typename M::V x, typename M::V y)
{
    return exp<M> (M::mul (y, log<M> (x)));
}

/** x^y for 1 <= x < 2^20 and |y| <= 1, to within 1e-12 relative: for results rounded to float, with
    the series cut short (the logarithm's to s^13, the exponential's to r^10). */
template <class M> inline typename M::V powForFloat (typename M::V x, typename M::V y)
{
    using V = typename M::V;
    constexpr double logSeriesShort[] { logSeries[0], logSeries[1], logSeries[2], logSeries[3],
                                        logSeries[4], logSeries[5], logSeries[6] };
    constexpr double expTaylorShort[] { expTaylor[0], expTaylor[1], expTaylor[2], expTaylor[3],
                                        expTaylor[4], expTaylor[5], expTaylor[6], expTaylor[7],
                                        expTaylor[8], expTaylor[9], expTaylor[10] };
    V e;
    V m = M::split (x, e);
    const auto low = M::less (m, M::splat (0.70710678118654752));
    m = M::select (low, M::add (m, m), m);
    e = M::select (low, M::sub (e, M::splat (1.0)), e);
    const V s = M::div (M::sub (m, M::splat (1.0)), M::add (m, M::splat (1.0)));
    const V logX = M::add (M::mul (e, M::splat (ln2Hi + ln2Lo)), M::mul (s, polynomial<M> (M::mul (s, s), logSeriesShort)));
    const V power = M::mul (y, logX); // |power| <= 14
    const V k = nearest<M> (M::mul (power, M::splat (log2e)));
    const V r = M::sub (M::sub (power, M::mul (k, M::splat (ln2Hi))), M::mul (k, M::splat (ln2Lo)));
    return M::scale (polynomial<M> (r, expTaylorShort), k);
}

/** sin x and cos x for |x| < 1.6e6 (a million cycles). */
template <class M> inline void sinCos (typename M::V x, typename M::V& sinX, typename M::V& cosX)
{
    using V = typename M::V;
    const V k = nearest<M> (M::mul (x, M::splat (twoOverPi)));
    const V r = M::sub (M::sub (M::sub (x, M::mul (k, M::splat (halfPi1))), M::mul (k, M::splat (halfPi2))),
                        M::mul (k, M::splat (halfPi3)));
    const V r2 = M::mul (r, r);
    const V s = M::add (r, M::mul (M::mul (r, r2), polynomial<M> (r2, sinTaylor)));
    const V c = M::add (M::sub (M::splat (1.0), M::mul (r2, M::splat (0.5))),
                        M::mul (M::mul (r2, r2), polynomial<M> (r2, cosTaylor)));

    // The quadrant k mod 4: 0 (s, c), 1 (c, -s), 2 (-s, -c), 3 (-c, s).
    const V quadrant = M::sub (k, M::mul (M::splat (4.0), M::floor (M::mul (k, M::splat (0.25)))));
    const V oddness = M::sub (quadrant, M::mul (M::splat (2.0), M::floor (M::mul (quadrant, M::splat (0.5)))));
    const auto odd = M::less (M::splat (0.5), oddness);
    const auto negateSin = M::less (M::splat (1.5), quadrant);                                       // 2 and 3
    const auto negateCos = M::less (M::abs (M::sub (quadrant, M::splat (1.5))), M::splat (1.0)); // 1 and 2
    const V swappedSin = M::select (odd, c, s);
    const V swappedCos = M::select (odd, s, c);
    sinX = M::select (negateSin, M::sub (M::splat (0.0), swappedSin), swappedSin);
    cosX = M::select (negateCos, M::sub (M::splat (0.0), swappedCos), swappedCos);
}

/** p folded into -1/4 .. 1/4 by sin (2 pi p) = sin (2 pi (+-1/2 - p)), for -1/2 <= p <= 1/2; both
    subtractions are exact. */
template <class M> inline typename M::V foldCycles (typename M::V p)
{
    const auto folded = M::select (M::less (M::splat (0.25), p), M::sub (M::splat (0.5), p), p);
    return M::select (M::less (p, M::splat (-0.25)), M::sub (M::splat (-0.5), p), folded);
}

/** sin (2 pi p) for a phase p in cycles, -1/2 <= p <= 1/2: within 1.1e-10, for values rounded to
    float. */
template <class M> inline typename M::V sinCycles (typename M::V p)
{
    const auto folded = foldCycles<M> (p);
    return M::mul (folded, polynomial<M> (M::mul (folded, folded), sineCycles));
}

/** sin x for 0 <= x <= 3 pi, to within a few units of a double's last place: x in cycles, taken
    into -1/2 .. 1/2, then as sinCycles with more terms. */
template <class M> inline typename M::V sinOfSmallAngle (typename M::V x)
{
    constexpr double cyclesPerRadian = 0.15915494309189535; // 1 / (2 pi)
    const auto p = M::mul (x, M::splat (cyclesPerRadian));
    const auto folded = foldCycles<M> (M::sub (p, nearest<M> (p)));
    return M::mul (folded, polynomial<M> (M::mul (folded, folded), sineCyclesPrecise));
}

/** tanh x, accurate as a float's (see tanhP). */
template <class M> inline typename M::V tanh (typename M::V x)
{
    using V = typename M::V;
    const V clamped = M::min (M::max (x, M::splat (-tanhTop)), M::splat (tanhTop));
    const V x2 = M::mul (clamped, clamped);
    return M::div (M::mul (clamped, polynomial<M> (x2, tanhP)), polynomial<M> (x2, tanhQ));
}
