// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

/** A Fourier transform of a real signal whose every result is the same to the bit on every
    processor: the exact mode's replacement for FFTW in the reverb (PiecewiseRealFft). FFTW picks
    vector code by processor, and Debian's builds round differently on SSE-only x86 and on ARM;
    this transform is a fixed sequence of single-precision additions and multiplications.

    The signal of `size` samples is taken as size / 2 complex samples (even samples real, odd
    imaginary), transformed by radix-2 Stockham passes, and split into the real signal's spectrum.
    The same conventions as FFTW's real transforms: unscaled, the spectrum in split form, bins
    0 ... size / 2; the inverse of forward is size times the signal. Built off the audio thread
    (it allocates and makes its tables); forward and inverse allocate nothing.
*/
class PortableRealFft
{
public:
    /** size: a power of two, at least 4. */
    explicit PortableRealFft (int size);

    int getSize() const noexcept { return size; }

    void forward (const float* input, float* re, float* im) noexcept;

    /** From bins 0 ... size / 2, the imaginary parts of the first and last taken as zero. */
    void inverse (const float* re, const float* im, float* output) noexcept;

private:
    /** The complex transform of work (half samples) in place; conjugate: the inverse's sign. */
    void transform (bool conjugate) noexcept;

    int size, half;
    std::vector<float> workRe, workIm, otherRe, otherIm;
    std::vector<float> twiddleRe, twiddleIm; // e^(-2 pi i k / half), k < half / 2
    std::vector<float> splitRe, splitIm;     // e^(-2 pi i k / size), k <= half
};
