// SPDX-License-Identifier: AGPL-3.0-or-later
// The plain-arithmetic parts of PiecewiseRealFft a vector at a time: the radix-2 passes that join
// and split spectra, and the copies around FFTW's arrays. Compiled once for each instruction set
// the vector library supports (this file is included again for each of them). Each element goes
// through the same operations in the same order as in the plain loops that finish each run, so
// every instruction set gives the same bits.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here, so this path must follow the file if it is moved
// or renamed.
#define HWY_TARGET_INCLUDE "engine/reverb/SpectrumPasses.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/reverb/SpectrumPasses.h"

// Between this line and HWY_AFTER_NAMESPACE the compiler may use the instructions of the target
// being built; code outside is built for the baseline alone.
HWY_BEFORE_NAMESPACE();
namespace SpectrumPasses
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// One product W^f O[f] serves two bins, f and half - f, so a run over the lower bins also fills
// the upper ones. At f = 0 the mirror write lands on bin half itself, so S needs half + 1
// elements.
static void Join (const JoinArgs& a)
{
    const hn::ScalableTag<float> d;
    const auto n = (int) hn::Lanes (d);
    int f = a.from;
    for (; f + n <= a.to; f += n)
    {
        const auto wr = hn::LoadU (d, a.wRe + f), wi = hn::LoadU (d, a.wIm + f);
        const auto orr = hn::LoadU (d, a.oRe + f), oi = hn::LoadU (d, a.oIm + f);
        // Multiply, then subtract, not a fused operation: that would round once on processors that
        // have it and twice elsewhere, and the bits would differ.
        const auto tr = hn::Sub (hn::Mul (wr, orr), hn::Mul (wi, oi));
        const auto ti = hn::Add (hn::Mul (wr, oi), hn::Mul (wi, orr));
        const auto er = hn::LoadU (d, a.eRe + f), ei = hn::LoadU (d, a.eIm + f);
        hn::StoreU (hn::Add (er, tr), d, a.sRe + f);
        hn::StoreU (hn::Add (ei, ti), d, a.sIm + f);
        // Bins half - f - n + 1 ... half - f, in rising order.
        hn::StoreU (hn::Reverse (d, hn::Sub (er, tr)), d, a.mirrorRe - f - (n - 1));
        // The conjugate comes from the operand order: ti - ei is the negated imaginary part of E -
        // W O. With half = 16, f = 1 and four lanes, the store starts at bin 12 and, reversed,
        // puts f = 4, 3, 2, 1 into bins 12 to 15.
        hn::StoreU (hn::Reverse (d, hn::Sub (ti, ei)), d, a.mirrorIm - f - (n - 1));
    }
    // Takes the fewer than n bins left over, or the whole run if it is shorter than a vector.
    for (; f < a.to; ++f)
    {
        const auto tr = a.wRe[f] * a.oRe[f] - a.wIm[f] * a.oIm[f];
        const auto ti = a.wRe[f] * a.oIm[f] + a.wIm[f] * a.oRe[f];
        const auto er = a.eRe[f], ei = a.eIm[f];
        a.sRe[f] = er + tr;
        a.sIm[f] = ei + ti;
        a.mirrorRe[-f] = er - tr;
        a.mirrorIm[-f] = ti - ei;
    }
}

// Undoes Join up to a factor of two: with E = 3 and W O = 1, Join stores 4 and 2, and here their
// sum is 6 and their difference 2.
static void Split (const SplitArgs& a)
{
    const hn::ScalableTag<float> d;
    const auto n = (int) hn::Lanes (d);
    int f = a.from;
    for (; f + n <= a.to; f += n)
    {
        const auto ar = hn::LoadU (d, a.sRe + f), ai = hn::LoadU (d, a.sIm + f);
        // The load starts at the lowest mirrored bin, half - f - (n - 1); reversing it puts bin
        // half - f in the first lane, opposite bin f.
        const auto br = hn::Reverse (d, hn::LoadU (d, a.mirrorRe - f - (n - 1)));
        const auto bi = hn::Neg (hn::Reverse (d, hn::LoadU (d, a.mirrorIm - f - (n - 1))));
        hn::StoreU (hn::Add (ar, br), d, a.eRe + f);
        hn::StoreU (hn::Add (ai, bi), d, a.eIm + f);
        const auto dr = hn::Sub (ar, br), di = hn::Sub (ai, bi);
        const auto wr = hn::LoadU (d, a.wRe + f), wi = hn::LoadU (d, a.wIm + f);
        // Multiplying by conj (W) flips the sign of wi, hence the plus in the real part and the
        // minus in the imaginary one.
        hn::StoreU (hn::Add (hn::Mul (wr, dr), hn::Mul (wi, di)), d, a.oRe + f);
        hn::StoreU (hn::Sub (hn::Mul (wr, di), hn::Mul (wi, dr)), d, a.oIm + f);
    }
    for (; f < a.to; ++f)
    {
        const auto ar = a.sRe[f], ai = a.sIm[f];
        const auto br = a.mirrorRe[-f], bi = -a.mirrorIm[-f];
        a.eRe[f] = ar + br;
        a.eIm[f] = ai + bi;
        const auto dr = ar - br, di = ai - bi;
        a.oRe[f] = a.wRe[f] * dr + a.wIm[f] * di;
        a.oIm[f] = a.wRe[f] * di - a.wIm[f] * dr;
    }
}

// count is in complex numbers, so interleaved holds 2 x count floats; the index there runs twice
// as fast as in re and im.
static void Deinterleave (const float* interleaved, float* re, float* im, int count)
{
    const hn::ScalableTag<float> d;
    const auto n = (int) hn::Lanes (d);
    int b = 0;
    for (; b + n <= count; b += n)
    {
        hn::Vec<decltype (d)> r, i;
        hn::LoadInterleaved2 (d, interleaved + 2 * b, r, i);
        hn::StoreU (r, d, re + b);
        hn::StoreU (i, d, im + b);
    }
    for (; b < count; ++b)
    {
        re[b] = interleaved[2 * b];
        im[b] = interleaved[2 * b + 1];
    }
}

static void Interleave (const float* re, const float* im, float* interleaved, int count)
{
    const hn::ScalableTag<float> d;
    const auto n = (int) hn::Lanes (d);
    int b = 0;
    for (; b + n <= count; b += n)
        hn::StoreInterleaved2 (hn::LoadU (d, re + b), hn::LoadU (d, im + b), d, interleaved + 2 * b);
    for (; b < count; ++b)
    {
        interleaved[2 * b] = re[b];
        interleaved[2 * b + 1] = im[b];
    }
}

static void Gather (const float* source, int stride, float* destination, int count)
{
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype (d)> di;
    const auto n = (int) hn::Lanes (d);
    // Offsets count floats, not bytes, in 32-bit lanes, so (n - 1) x stride must fit in an int.
    // Stride 3 with four lanes gives 0, 3, 6, 9; the next vector starts at source + 12, a base
    // computed in size_t so that long runs don't overflow the lanes.
    const auto offsets = hn::Mul (hn::Iota (di, 0), hn::Set (di, stride));
    int m = 0;
    for (; m + n <= count; m += n)
        hn::StoreU (hn::GatherIndex (d, source + (size_t) m * (size_t) stride, offsets), d, destination + m);
    for (; m < count; ++m)
        destination[m] = source[(size_t) m * (size_t) stride];
}

} // namespace HWY_NAMESPACE
} // namespace SpectrumPasses
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace SpectrumPasses
{
// Makes the table of per-target versions that the dispatch below indexes; it belongs in the
// HWY_ONCE part, or each pass would define it again.
HWY_EXPORT (Join);
HWY_EXPORT (Split);
HWY_EXPORT (Deinterleave);
HWY_EXPORT (Interleave);
HWY_EXPORT (Gather);

// The table is looked up on every call, so a target forced through SimdTargets::forceTarget takes
// effect from the next call.
void join (const JoinArgs& args) noexcept
{
    HWY_DYNAMIC_DISPATCH (Join) (args);
}

void split (const SplitArgs& args) noexcept
{
    HWY_DYNAMIC_DISPATCH (Split) (args);
}

void deinterleave (const float* interleaved, float* re, float* im, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (Deinterleave) (interleaved, re, im, count);
}

void interleave (const float* re, const float* im, float* interleaved, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (Interleave) (re, im, interleaved, count);
}

void gather (const float* source, int stride, float* destination, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (Gather) (source, stride, destination, count);
}
} // namespace SpectrumPasses
#endif
