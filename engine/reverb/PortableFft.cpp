// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/reverb/PortableFft.h"

#include <cassert>
#include <utility>

#include "maths/ExactMath.h"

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
        for (int j = 0; j < span; ++j)
        {
            const auto wr = twiddleRe[(size_t) (j * stride)];
            const auto wi = sign * twiddleIm[(size_t) (j * stride)];
            const auto* ar = xr + j * stride;
            const auto* ai = xi + j * stride;
            const auto* br = ar + span * stride;
            const auto* bi = ai + span * stride;
            auto* sumR = yr + 2 * j * stride;
            auto* sumI = yi + 2 * j * stride;
            auto* differenceR = sumR + stride;
            auto* differenceI = sumI + stride;
            for (int k = 0; k < stride; ++k)
            {
                const auto dr = ar[k] - br[k], di = ai[k] - bi[k];
                sumR[k] = ar[k] + br[k];
                sumI[k] = ai[k] + bi[k];
                differenceR[k] = wr * dr - wi * di;
                differenceI[k] = wr * di + wi * dr;
            }
        }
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
