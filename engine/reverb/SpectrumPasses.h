// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/** The plain-arithmetic parts of PiecewiseRealFft, a vector at a time with the instruction set
    chosen for this processor: the radix-2 passes that join two half-length spectra into one and
    split one into two, and the copies to and from FFTW's interleaved arrays. Every instruction set
    gives the same bits. Any thread; no allocation.
*/
namespace SpectrumPasses
{
/** S[f] = E[f] + W^f O[f] and S[half - f] = conj (E[f] - W^f O[f]) for bins f = from ... to - 1
    (to <= half / 2); mirrorRe and mirrorIm point at bin `half` of S. */
struct JoinArgs
{
    const float *eRe, *eIm, *oRe, *oIm, *wRe, *wIm;
    float *sRe, *sIm, *mirrorRe, *mirrorIm;
    int from, to;
};
void join (const JoinArgs&) noexcept;

/** The unscaled inverse: E[f] = S[f] + S[f + half] and O[f] = conj (W^f) (S[f] - S[f + half]),
    where S[f + half] = conj (S[half - f]), for bins f = from ... to - 1. */
struct SplitArgs
{
    const float *sRe, *sIm, *mirrorRe, *mirrorIm, *wRe, *wIm;
    float *eRe, *eIm, *oRe, *oIm;
    int from, to;
};
void split (const SplitArgs&) noexcept;

/** count complex numbers, real and imaginary parts alternating, into split arrays, and back. */
void deinterleave (const float* interleaved, float* re, float* im, int count) noexcept;
void interleave (const float* re, const float* im, float* interleaved, int count) noexcept;

/** destination[m] = source[m x stride] for m < count. */
void gather (const float* source, int stride, float* destination, int count) noexcept;
} // namespace SpectrumPasses
