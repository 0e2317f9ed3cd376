// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/SpectralMultiplyAdd.h"

namespace SpectralMultiplyAdd
{
namespace
{
/** The sum over `count` spectra in one sweep, so that each accumulator bin is read and written once
    per group rather than once per spectrum. Inlined into each instruction set's entry point below,
    which compiles it for that set. */
template <int count, bool replace>
inline __attribute__ ((always_inline)) void
sumProducts (float* __restrict accRe, float* __restrict accIm, const float* __restrict x0r,
             const float* __restrict x0i, const float* __restrict h0r, const float* __restrict h0i,
             const float* __restrict x1r, const float* __restrict x1i, const float* __restrict h1r,
             const float* __restrict h1i, const float* __restrict x2r, const float* __restrict x2i,
             const float* __restrict h2r, const float* __restrict h2i, const float* __restrict x3r,
             const float* __restrict x3i, const float* __restrict h3r, const float* __restrict h3i, int from,
             int to)
{
    // Bins run from `from` up to but not including `to`, so an empty range leaves the accumulators
    // untouched. The accumulators must not overlap the spectra: __restrict promises the compiler
    // that, and it may then reorder loads and stores to work on several bins at once.
    for (int b = from; b < to; ++b)
    {
        // Complex product in split form: (1 + 2i)(3 + 4i) gives re = 3 - 8 = -5 and im = 4 + 6 =
        // 10.
        auto re = x0r[b] * h0r[b] - x0i[b] * h0i[b];
        auto im = x0r[b] * h0i[b] + x0i[b] * h0r[b];
        // Decided at compile time, so the loop holds no branch on count and pointers past it are
        // never dereferenced.
        if constexpr (count > 1)
        {
            re += x1r[b] * h1r[b] - x1i[b] * h1i[b];
            im += x1r[b] * h1i[b] + x1i[b] * h1r[b];
        }
        if constexpr (count > 2)
        {
            re += x2r[b] * h2r[b] - x2i[b] * h2i[b];
            im += x2r[b] * h2i[b] + x2i[b] * h2r[b];
        }
        if constexpr (count > 3)
        {
            re += x3r[b] * h3r[b] - x3i[b] * h3i[b];
            im += x3r[b] * h3i[b] + x3i[b] * h3r[b];
        }

        // When replacing, the accumulator is not read, so its old contents need no clearing
        // beforehand.
        if constexpr (replace)
        {
            accRe[b] = re;
            accIm[b] = im;
        }
        else
        {
            accRe[b] += re;
            accIm[b] += im;
        }
    }
}

// Turns the run-time count into a template argument, once per call instead of once per bin.
template <bool replace>
inline __attribute__ ((always_inline)) void sumGroup (float* accRe, float* accIm, const float* const* xr,
                                                      const float* const* xi, const float* const* hr,
                                                      const float* const* hi, int count, int from, int to)
{
    // Spectra past `count` are never read; the first stands in for them.
    const auto a = count > 1 ? 1 : 0, b = count > 2 ? 2 : 0, c = count > 3 ? 3 : 0;

    // For count = 2, a is 1 while b and c are 0: the call passes spectra 0, 1, 0, 0 and
    // sumProducts<2> ignores the last two. The pointer tables therefore need only `count` entries.
    switch (count)
    {
        case 1:
            sumProducts<1, replace> (accRe, accIm, xr[0], xi[0], hr[0], hi[0], xr[a], xi[a], hr[a], hi[a],
                                     xr[b], xi[b], hr[b], hi[b], xr[c], xi[c], hr[c], hi[c], from, to);
            break;
        case 2:
            sumProducts<2, replace> (accRe, accIm, xr[0], xi[0], hr[0], hi[0], xr[a], xi[a], hr[a], hi[a],
                                     xr[b], xi[b], hr[b], hi[b], xr[c], xi[c], hr[c], hi[c], from, to);
            break;
        case 3:
            sumProducts<3, replace> (accRe, accIm, xr[0], xi[0], hr[0], hi[0], xr[a], xi[a], hr[a], hi[a],
                                     xr[b], xi[b], hr[b], hi[b], xr[c], xi[c], hr[c], hi[c], from, to);
            break;
        // Takes count = 4, but also lets through a value outside 1 to 4, so callers must keep to
        // that range.
        default:
            sumProducts<4, replace> (accRe, accIm, xr[0], xi[0], hr[0], hi[0], xr[a], xi[a], hr[a], hi[a],
                                     xr[b], xi[b], hr[b], hi[b], xr[c], xi[c], hr[c], hi[c], from, to);
            break;
    }
}

// Settles `replace` before the bin loop. The forced inlining matters here too: as a separate
// function this would be compiled without the AVX2 target of its caller.
inline __attribute__ ((always_inline)) void multiplyAdd (float* accRe, float* accIm, const float* const* xRe,
                                                         const float* const* xIm, const float* const* hRe,
                                                         const float* const* hIm, int count, int from, int to,
                                                         bool replace)
{
    if (replace)
        sumGroup<true> (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to);
    else
        sumGroup<false> (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to);
}

// Built with the translation unit's own compiler flags, so it needs nothing beyond what the rest
// of the program needs.
void multiplyAddBaseline (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                          const float* const* hRe, const float* const* hIm, int count, int from, int to,
                          bool replace)
{
    multiplyAdd (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to, replace);
}

// The attribute permits AVX2 and FMA in this function alone, leaving the rest of the file runnable
// on older processors. Fused multiply-adds round once instead of twice, so results may differ from
// the baseline in the last bits.
__attribute__ ((target ("avx2,fma"))) void multiplyAddAvx2 (float* accRe, float* accIm,
                                                            const float* const* xRe, const float* const* xIm,
                                                            const float* const* hRe, const float* const* hIm,
                                                            int count, int from, int to, bool replace)
{
    multiplyAdd (accRe, accIm, xRe, xIm, hRe, hIm, count, from, to, replace);
}
} // namespace

std::vector<InstructionSet> supported()
{
    std::vector<InstructionSet> sets { InstructionSet::baseline };
    // Both features are required, since the AVX2 entry point is compiled for the pair. A faster
    // set added later must be pushed after this one, because best() takes the last entry.
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        sets.push_back (InstructionSet::avx2);
    return sets;
}

InstructionSet best()
{
    // The list is never empty, as baseline is put in unconditionally, so back() is valid.
    return supported().back();
}

const char* nameOf (InstructionSet set)
{
    return set == InstructionSet::avx2 ? "avx2" : "baseline";
}

// Does not ask the processor: calling the AVX2 function where it is unsupported can stop the
// program with an illegal instruction, so pass a set taken from supported() or best().
Function get (InstructionSet set)
{
    return set == InstructionSet::avx2 ? multiplyAddAvx2 : multiplyAddBaseline;
}
} // namespace SpectralMultiplyAdd
