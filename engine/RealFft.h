#pragma once

#include <vector>

/** Fourier transform of a real signal of power-of-two length, with the spectrum in split form
    (separate real and imaginary arrays of size / 2 + 1 bins), which is what the reverb's
    spectral multiply-adds want. A complex transform of half the length does the work, so one
    transform of `size` real samples costs about as much as a complex one of size / 2.

    Built off the audio thread (the tables are allocated here); forward and inverse then run
    without allocating. Not for concurrent use: the transforms share one scratch buffer.
*/
class RealFft
{
public:
    /** size is the number of real samples, a power of two of at least 4. */
    explicit RealFft (int size);

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return half + 1; }

    /** Writes bins 0 ... size / 2 of the unscaled transform of size real samples. */
    void forward (const float* input, float* re, float* im) noexcept;

    /** The exact inverse of forward (scaled by 1 / size): size real samples from the bins. The
        imaginary parts of bin 0 and bin size / 2 are taken as zero. */
    void inverse (const float* re, const float* im, float* output) noexcept;

private:
    void transform (float* re, float* im) noexcept;

    int size, half;
    std::vector<int> reversed;                // bit-reversed index of each complex point
    std::vector<float> stageRe, stageIm;      // e^(-2 pi i j / len) for each stage, stage by stage
    std::vector<float> splitRe, splitIm;      // e^(-2 pi i k / size), k = 0 ... size / 4
    std::vector<float> workRe, workIm;        // the half-length complex signal
};
