#include "engine/RealFft.h"

#include <cassert>
#include <cmath>

RealFft::RealFft (int sizeToUse)
    : size (sizeToUse), half (sizeToUse / 2)
{
    assert (size >= 4 && (size & (size - 1)) == 0);

    int bits = 0;
    while ((1 << bits) < half)
        ++bits;

    reversed.resize ((size_t) half);
    for (int i = 0; i < half; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[(size_t) i] = r;
    }

    // The twiddles of the stage that joins pairs of length h sit at [h - 1, 2h - 1), so a stage
    // reads its own factors one after another.
    stageRe.resize ((size_t) std::max (1, half - 1));
    stageIm.resize (stageRe.size());
    for (int h = 1; h < half; h <<= 1)
        for (int j = 0; j < h; ++j)
        {
            const auto angle = -M_PI * j / h;
            stageRe[(size_t) (h - 1 + j)] = (float) std::cos (angle);
            stageIm[(size_t) (h - 1 + j)] = (float) std::sin (angle);
        }

    splitRe.resize ((size_t) half / 2 + 1);
    splitIm.resize (splitRe.size());
    for (size_t k = 0; k < splitRe.size(); ++k)
    {
        const auto angle = -2.0 * M_PI * (double) k / size;
        splitRe[k] = (float) std::cos (angle);
        splitIm[k] = (float) std::sin (angle);
    }

    workRe.resize ((size_t) half);
    workIm.resize ((size_t) half);
}

void RealFft::transform (float* re, float* im) noexcept
{
    for (int i = 0; i < half; ++i)
    {
        const auto r = reversed[(size_t) i];
        if (r > i)
        {
            std::swap (re[i], re[r]);
            std::swap (im[i], im[r]);
        }
    }

    // The first two stages have trivial twiddles (1, and 1 and -i): done together as radix 4.
    if (half >= 4)
    {
        for (int s = 0; s < half; s += 4)
        {
            const auto ar = re[s] + re[s + 1], ai = im[s] + im[s + 1];
            const auto br = re[s] - re[s + 1], bi = im[s] - im[s + 1];
            const auto cr = re[s + 2] + re[s + 3], ci = im[s + 2] + im[s + 3];
            const auto dr = re[s + 2] - re[s + 3], di = im[s + 2] - im[s + 3];
            re[s] = ar + cr;
            im[s] = ai + ci;
            re[s + 2] = ar - cr;
            im[s + 2] = ai - ci;
            re[s + 1] = br + di; // b + (-i) d
            im[s + 1] = bi - dr;
            re[s + 3] = br - di;
            im[s + 3] = bi + dr;
        }
    }
    else if (half == 2)
    {
        const auto r0 = re[0], i0 = im[0];
        re[0] = r0 + re[1];
        im[0] = i0 + im[1];
        re[1] = r0 - re[1];
        im[1] = i0 - im[1];
    }

    for (int h = 4; h < half; h <<= 1)
    {
        const auto* wr = stageRe.data() + h - 1;
        const auto* wi = stageIm.data() + h - 1;

        for (int s = 0; s < half; s += 2 * h)
        {
            auto* ar = re + s;
            auto* ai = im + s;
            auto* br = re + s + h;
            auto* bi = im + s + h;

            for (int j = 0; j < h; ++j)
            {
                const auto tr = wr[j] * br[j] - wi[j] * bi[j];
                const auto ti = wr[j] * bi[j] + wi[j] * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }
}

void RealFft::forward (const float* input, float* re, float* im) noexcept
{
    auto* zr = workRe.data();
    auto* zi = workIm.data();
    for (int j = 0; j < half; ++j)
    {
        zr[j] = input[2 * j];
        zi[j] = input[2 * j + 1];
    }

    transform (zr, zi);

    // X[k] = E[k] + W^k O[k], with E and O the spectra of the even and odd samples, taken apart
    // from Z[k] and the conjugate of Z[half - k].
    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;

    for (int k = 1; k <= half / 2; ++k)
    {
        const auto m = half - k;
        const auto er = 0.5f * (zr[k] + zr[m]), ei = 0.5f * (zi[k] - zi[m]);
        const auto orr = 0.5f * (zi[k] + zi[m]), oi = -0.5f * (zr[k] - zr[m]);
        const auto wr = splitRe[(size_t) k], wi = splitIm[(size_t) k];
        const auto tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        re[k] = er + tr;
        im[k] = ei + ti;
        // Bin half - k: E and O there are the conjugates, and W^(half - k) = -conj (W^k).
        re[m] = er - tr;
        im[m] = -ei + ti;
    }
}

void RealFft::inverse (const float* re, const float* im, float* output) noexcept
{
    auto* zr = workRe.data();
    auto* zi = workIm.data();

    // Z[k] = E[k] + i O[k], rebuilt from X[k] and the conjugate of X[half - k]. The inverse runs
    // as a forward transform of the conjugate, so Z is stored conjugated.
    zr[0] = 0.5f * (re[0] + re[half]);
    zi[0] = -0.5f * (re[0] - re[half]);

    for (int k = 1; k <= half / 2; ++k)
    {
        const auto m = half - k;
        const auto er = 0.5f * (re[k] + re[m]), ei = 0.5f * (im[k] - im[m]);
        const auto dr = 0.5f * (re[k] - re[m]), di = 0.5f * (im[k] + im[m]);
        const auto wr = splitRe[(size_t) k], wi = -splitIm[(size_t) k]; // conj (W^k)
        const auto orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        zr[k] = er - oi;
        zi[k] = -(ei + orr);
        if (m != k)
        {
            // At half - k: E is conj (E[k]), O is conj (O[k]).
            zr[m] = er + oi;
            zi[m] = -(-ei + orr);
        }
    }

    transform (zr, zi);

    const auto scale = 1.0f / (float) half;
    for (int j = 0; j < half; ++j)
    {
        output[2 * j] = zr[j] * scale;
        output[2 * j + 1] = -zi[j] * scale;
    }
}
