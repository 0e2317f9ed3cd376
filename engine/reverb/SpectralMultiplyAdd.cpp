// SPDX-License-Identifier: AGPL-3.0-or-later
// Compiled once for each instruction set the vector library supports (this file is included again
// for each of them); chosen() hands out the one for this processor.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/reverb/SpectralMultiplyAdd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/reverb/SpectralMultiplyAdd.h"

HWY_BEFORE_NAMESPACE();
namespace SpectralMultiplyAdd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** The sum over `count` spectra in one sweep, so that each accumulator bin is read and written once
    per group rather than once per spectrum; a vector of bins at a time, the last few bins one by
    one. Fused: each product added with one rounding where the processor has the instruction (the
    fastest); otherwise each product rounded, then added, in the same order in the vectors and the
    last bins (the same bits on every processor). */
template <int count, bool replace, bool fused>
HWY_INLINE void sumProducts (float* HWY_RESTRICT accRe, float* HWY_RESTRICT accIm, const float* const* xr,
                             const float* const* xi, const float* const* hr, const float* const* hi, int from,
                             int to)
{
    const float *xRe[(size_t) count], *xIm[(size_t) count], *hRe[(size_t) count], *hIm[(size_t) count];
    for (int k = 0; k < count; ++k)
    {
        xRe[k] = xr[k];
        xIm[k] = xi[k];
        hRe[k] = hr[k];
        hIm[k] = hi[k];
    }

    // At most eight floats a vector. The sums load one number for every multiply-add and are bound
    // by memory, not arithmetic: 512-bit vectors gained nothing on their own and, beside the voices'
    // render, made the whole processor about 6 % slower on an AVX-512 machine. NEON and 128-bit SVE
    // hold four.
    const hn::CappedTag<float, 8> d;
    const auto step = (int) hn::Lanes (d);
    int b = from;
    for (; b + step <= to; b += step)
    {
        auto re = replace ? hn::Zero (d) : hn::LoadU (d, accRe + b);
        auto im = replace ? hn::Zero (d) : hn::LoadU (d, accIm + b);
        for (int k = 0; k < count; ++k)
        {
            const auto x = hn::LoadU (d, xRe[k] + b), y = hn::LoadU (d, xIm[k] + b);
            const auto u = hn::LoadU (d, hRe[k] + b), v = hn::LoadU (d, hIm[k] + b);
            if constexpr (fused)
            {
                re = hn::NegMulAdd (y, v, hn::MulAdd (x, u, re));
                im = hn::MulAdd (y, u, hn::MulAdd (x, v, im));
            }
            else
            {
                re = hn::Sub (hn::Add (re, hn::Mul (x, u)), hn::Mul (y, v));
                im = hn::Add (hn::Add (im, hn::Mul (x, v)), hn::Mul (y, u));
            }
        }
        hn::StoreU (re, d, accRe + b);
        hn::StoreU (im, d, accIm + b);
    }

    for (; b < to; ++b)
    {
        auto re = replace ? 0.0f : accRe[b];
        auto im = replace ? 0.0f : accIm[b];
        for (int k = 0; k < count; ++k)
        {
            if constexpr (fused)
            {
                re += xRe[k][b] * hRe[k][b] - xIm[k][b] * hIm[k][b];
                im += xRe[k][b] * hIm[k][b] + xIm[k][b] * hRe[k][b];
            }
            else
            {
                re = (re + xRe[k][b] * hRe[k][b]) - xIm[k][b] * hIm[k][b];
                im = (im + xRe[k][b] * hIm[k][b]) + xIm[k][b] * hRe[k][b];
            }
        }
        accRe[b] = re;
        accIm[b] = im;
    }
}

template <bool replace, bool fused>
HWY_INLINE void sumGroup (float* accRe, float* accIm, const float* const* xr, const float* const* xi,
                          const float* const* hr, const float* const* hi, int count, int from, int to)
{
    switch (count)
    {
        case 1: sumProducts<1, replace, fused> (accRe, accIm, xr, xi, hr, hi, from, to); break;
        case 2: sumProducts<2, replace, fused> (accRe, accIm, xr, xi, hr, hi, from, to); break;
        case 3: sumProducts<3, replace, fused> (accRe, accIm, xr, xi, hr, hi, from, to); break;
        default: sumProducts<4, replace, fused> (accRe, accIm, xr, xi, hr, hi, from, to); break;
    }
}

template <bool fused>
HWY_INLINE void multiplyAdd (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                             const float* const* hRe, const float* const* hIm, int count, int from, int to,
                             bool replace)
{
    if (replace)
        sumGroup<true, fused> (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to);
    else
        sumGroup<false, fused> (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to);
}

static void MultiplyAdd (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                         const float* const* hRe, const float* const* hIm, int count, int from, int to,
                         bool replace)
{
    multiplyAdd<true> (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to, replace);
}

static void MultiplyAddPortable (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                                 const float* const* hRe, const float* const* hIm, int count, int from, int to,
                                 bool replace)
{
    multiplyAdd<false> (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to, replace);
}

} // namespace HWY_NAMESPACE
} // namespace SpectralMultiplyAdd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace SpectralMultiplyAdd
{
HWY_EXPORT (MultiplyAdd);
HWY_EXPORT (MultiplyAddPortable);

Function chosen (bool portable) noexcept
{
    // The table's first entry makes the choice on its first call; the entry handed out is the one
    // chosen, so that each call goes straight there.
    auto& target = hwy::GetChosenTarget();
    if (! target.IsInitialized())
        target.Update (hwy::SupportedTargets());
    return portable ? HWY_DISPATCH_TABLE (MultiplyAddPortable)[target.GetIndex()]
                    : HWY_DISPATCH_TABLE (MultiplyAdd)[target.GetIndex()];
}

std::int64_t compiledTargets() noexcept
{
    return HWY_TARGETS;
}

void plain (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm, const float* const* hRe,
            const float* const* hIm, int count, int from, int to, bool replace) noexcept
{
    for (int b = from; b < to; ++b)
    {
        float re = 0.0f, im = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            re += xRe[k][b] * hRe[k][b] - xIm[k][b] * hIm[k][b];
            im += xRe[k][b] * hIm[k][b] + xIm[k][b] * hRe[k][b];
        }
        accRe[b] = replace ? re : accRe[b] + re;
        accIm[b] = replace ? im : accIm[b] + im;
    }
}
} // namespace SpectralMultiplyAdd
#endif
