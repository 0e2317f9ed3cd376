// SPDX-License-Identifier: AGPL-3.0-or-later
// The exact mode's transform. Its radix-2 passes run a vector of butterflies at a time where a pass's
// groups are wide enough, compiled once for each instruction set the vector library supports (this
// file is included again for each of them); every butterfly is the same operations in the same
// order in the vectors and in the plain loop, so every instruction set gives the same bits.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/reverb/PortableFft.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/reverb/PortableFft.h"

HWY_BEFORE_NAMESPACE();
namespace PortableFftPasses
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** One Stockham pass: `span` groups of `stride` neighbours, x to y, with twiddles w^(j stride). */
static void Pass (const float* xr, const float* xi, float* yr, float* yi, const float* twiddleRe,
                  const float* twiddleIm, int span, int stride, float sign)
{
    const hn::ScalableTag<float> d;
    const auto n = (int) hn::Lanes (d);
    for (int j = 0; j < span; ++j)
    {
        const auto wr = twiddleRe[j * stride];
        const auto wi = sign * twiddleIm[j * stride];
        const auto* ar = xr + j * stride;
        const auto* ai = xi + j * stride;
        const auto* br = ar + span * stride;
        const auto* bi = ai + span * stride;
        auto* sumR = yr + 2 * j * stride;
        auto* sumI = yi + 2 * j * stride;
        auto* differenceR = sumR + stride;
        auto* differenceI = sumI + stride;
        int k = 0;
        if (stride >= n)
        {
            const auto vwr = hn::Set (d, wr), vwi = hn::Set (d, wi);
            for (; k + n <= stride; k += n)
            {
                const auto a0 = hn::LoadU (d, ar + k), a1 = hn::LoadU (d, ai + k);
                const auto b0 = hn::LoadU (d, br + k), b1 = hn::LoadU (d, bi + k);
                const auto dr = hn::Sub (a0, b0), di = hn::Sub (a1, b1);
                hn::StoreU (hn::Add (a0, b0), d, sumR + k);
                hn::StoreU (hn::Add (a1, b1), d, sumI + k);
                hn::StoreU (hn::Sub (hn::Mul (vwr, dr), hn::Mul (vwi, di)), d, differenceR + k);
                hn::StoreU (hn::Add (hn::Mul (vwr, di), hn::Mul (vwi, dr)), d, differenceI + k);
            }
        }
        for (; k < stride; ++k)
        {
            const auto dr = ar[k] - br[k], di = ai[k] - bi[k];
            sumR[k] = ar[k] + br[k];
            sumI[k] = ai[k] + bi[k];
            differenceR[k] = wr * dr - wi * di;
            differenceI[k] = wr * di + wi * dr;
        }
    }
}

} // namespace HWY_NAMESPACE
} // namespace PortableFftPasses
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cassert>
#include <utility>

#include "maths/ExactMath.h"

namespace PortableFftPasses
{
HWY_EXPORT (Pass);
} // namespace PortableFftPasses

PortableRealFft::PortableRealFft (int sizeToUse)
    : size (sizeToUse)
    , half (sizeToUse / 2)
{
    assert (size >= 4 && (size & (size - 1)) == 0);
    for (auto* v : { &workRe, &workIm, &otherRe, &otherIm })
        v->assign ((size_t) half, 0.0f);

    constexpr double twoPi = 6.283185307179586476925286766559;
    for (int k = 0; k < half / 2; ++k)
    {
        double s, c;
        ExactMath::sinCos (-twoPi * k / half, s, c);
        twiddleRe.push_back ((float) c);
        twiddleIm.push_back ((float) s);
    }
    for (int k = 0; k <= half; ++k)
    {
        double s, c;
        ExactMath::sinCos (-twoPi * k / size, s, c);
        splitRe.push_back ((float) c);
        splitIm.push_back ((float) s);
    }
}

void PortableRealFft::transform (bool conjugate) noexcept
{
    // Stockham's radix-2 passes: pass by pass, `span` groups of `stride` neighbours each, the
    // result in natural order after the last pass, ping-ponging between the two buffers.
    auto* xr = workRe.data();
    auto* xi = workIm.data();
    auto* yr = otherRe.data();
    auto* yi = otherIm.data();
    const auto sign = conjugate ? -1.0f : 1.0f;

    for (int span = half / 2, stride = 1; span >= 1; span /= 2, stride *= 2)
    {
        HWY_DYNAMIC_DISPATCH (PortableFftPasses::Pass) (xr, xi, yr, yi, twiddleRe.data(), twiddleIm.data(), span,
                                                        stride, sign);
        std::swap (xr, yr);
        std::swap (xi, yi);
    }

    if (xr != workRe.data())
    {
        std::copy (xr, xr + half, workRe.data());
        std::copy (xi, xi + half, workIm.data());
    }
}

void PortableRealFft::forward (const float* input, float* re, float* im) noexcept
{
    for (int n = 0; n < half; ++n)
    {
        workRe[(size_t) n] = input[2 * n];
        workIm[(size_t) n] = input[2 * n + 1];
    }
    transform (false);

    // X[k] = E[k] + W^k O[k], with E and O the spectra of the even and odd samples:
    // E[k] = (Z[k] + conj Z[half - k]) / 2, O[k] = -i (Z[k] - conj Z[half - k]) / 2.
    const auto* zr = workRe.data();
    const auto* zi = workIm.data();
    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;
    for (int k = 1; k < half; ++k)
    {
        const auto ar = zr[k], ai = zi[k];
        const auto br = zr[half - k], bi = -zi[half - k];
        const auto er = (ar + br) * 0.5f, ei = (ai + bi) * 0.5f;
        const auto orr = (ai - bi) * 0.5f, oi = (br - ar) * 0.5f;
        const auto wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        re[k] = er + (wr * orr - wi * oi);
        im[k] = ei + (wr * oi + wi * orr);
    }
}

void PortableRealFft::inverse (const float* re, const float* im, float* output) noexcept
{
    // Z[k] = E[k] + i O[k], E[k] = X[k] + conj X[half - k], O[k] = conj (W^k) (X[k] - conj X[half - k]):
    // the unscaled inverse of Z is size times the signal, even samples real, odd imaginary.
    for (int k = 0; k < half; ++k)
    {
        const auto ar = re[k], ai = k == 0 ? 0.0f : im[k];
        const auto br = re[half - k], bi = k == 0 ? 0.0f : -im[half - k];
        const auto er = ar + br, ei = ai + bi;
        const auto dr = ar - br, di = ai - bi;
        const auto wr = splitRe[(size_t) k], wi = -splitIm[(size_t) k];
        const auto orr = wr * dr - wi * di, oi = wr * di + wi * dr;
        workRe[(size_t) k] = er - oi;
        workIm[(size_t) k] = ei + orr;
    }
    transform (true);

    for (int n = 0; n < half; ++n)
    {
        output[2 * n] = workRe[(size_t) n];
        output[2 * n + 1] = workIm[(size_t) n];
    }
}

#endif // HWY_ONCE
