// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

/** The reverb's spectral multiply-add: sums of products of complex spectra in split form (separate
    real and imaginary arrays), compiled for each instruction set the vector library supports and
    chosen at run time like the rest of the engine's vector code. PartitionedConvolver takes the
    chosen version when it loads a response; the tests force each one the processor runs and
    compare it with the plain loop.
*/
namespace SpectralMultiplyAdd
{
/** For bins b = from ... to - 1: acc[b] += x_0[b] h_0[b] + ... + x_{count-1}[b] h_{count-1}[b], with
    count 1 to 4 spectra x_k and h_k; with `replace` the sum overwrites acc instead. */
using Function = void (*) (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                           const float* const* hRe, const float* const* hIm, int count, int from, int to,
                           bool replace);

/** The plain loop, bin by bin: the reference the vector versions are measured against. */
void plain (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
            const float* const* hRe, const float* const* hIm, int count, int from, int to,
            bool replace) noexcept;

/** The vector version for the instruction set chosen for this processor now. Portable: every
    product rounded before it is added, in an order that is the same on every processor, where the
    default adds with one rounding wherever the processor can. */
Function chosen (bool portable = false) noexcept;

/** The instruction sets (the vector library's target bits) it is compiled for; the tests force
    each one this processor runs (SimdTargets::availableTargets). */
std::int64_t compiledTargets() noexcept;
} // namespace SpectralMultiplyAdd
