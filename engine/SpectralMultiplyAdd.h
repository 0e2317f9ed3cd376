// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

/** The reverb's spectral multiply-add: sums of products of complex spectra in split form (separate
    real and imaginary arrays), compiled once for the x86-64 baseline and once for AVX2 with FMA.
    PartitionedConvolver picks the best set this processor runs when it loads a response; tests run
    each one the machine has.
*/
namespace SpectralMultiplyAdd
{
enum class InstructionSet
{
    baseline,
    avx2
};

/** The instruction sets this processor runs, baseline first and best last. */
std::vector<InstructionSet> supported();

InstructionSet best();

const char* nameOf (InstructionSet);

/** For bins b = from ... to - 1: acc[b] += x_0[b] h_0[b] + ... + x_{count-1}[b] h_{count-1}[b], with
    count 1 to 4 spectra x_k and h_k; with `replace` the sum overwrites acc instead. */
using Function = void (*) (float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                           const float* const* hRe, const float* const* hIm, int count, int from, int to,
                           bool replace);

Function get (InstructionSet);
} // namespace SpectralMultiplyAdd
