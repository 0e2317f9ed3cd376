// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "engine/reverb/PortableFft.h"

struct fftwf_plan_s;

/** Fourier transform of a real signal of power-of-two length, with the spectrum in split form
    (separate real and imaginary arrays of size / 2 + 1 bins), computed in pieces so that a long
    transform can be spread over several audio frames: the reverb's transform.

    FFTW transforms up to `largestPiece` points in one piece. A longer signal is taken as
    R = size / largestPiece interleaved subsequences (every R-th sample), each transformed by FFTW in
    a piece of its own, and their spectra are joined by log2 R radix-2 passes, themselves cut into
    pieces of about the cost of one subsequence's transform. The inverse runs the same steps
    backwards. Both directions are unscaled: inverse (forward (x)) is size × x.

    Built off the audio thread: the constructor allocates and makes FFTW's plans (estimated, never
    measured, so that the same size always does the same arithmetic), one instance at a time across
    the process. The pieces then run without allocating or locking. One transform at a time: all
    pieces of a forward or inverse transform run in order before the object starts another.

    With Transform::portable the pieces are PortableRealFft's instead of FFTW's, and every result
    is the same to the bit on every processor (the exact mode): FFTW's vector code, and Debian's
    builds of its plain code, round differently on different processors.
*/
class PiecewiseRealFft
{
public:
    enum class Transform
    {
        fftw,    // the fastest on each processor
        portable // the same bits on every processor
    };

    /** size and largestPiece are powers of two of at least 4. */
    PiecewiseRealFft (int size, int largestPiece, Transform transform = Transform::fftw);
    ~PiecewiseRealFft();

    PiecewiseRealFft (const PiecewiseRealFft&) = delete;
    PiecewiseRealFft& operator= (const PiecewiseRealFft&) = delete;

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    /** Number of pieces of one transform, the same in both directions. */
    int getNumPieces() const noexcept { return (int) pieces.size(); }

    /** The estimated time of one piece, in nanoseconds on a recent x86-64 core: a guide for
        spreading pieces evenly, not a measurement. */
    double getPieceCost (int piece) const noexcept;

    /** Runs piece `piece` of the forward transform. Sample n of the signal is
        history[(start + n) & historyMask], so the input can be read in place from a circular
        buffer whose size is a power of two; it must stay unchanged until the last piece, which
        completes bins 0 ... size / 2 in re and im. */
    void forward (int piece, const float* history, int start, int historyMask, float* re, float* im) noexcept;

    /** Runs piece `piece` of the inverse transform, from bins 0 ... size / 2 (the imaginary parts
        of the first and last taken as zero), which must stay unchanged until the last piece has
        written samples from ... size - 1 of the output (0 <= from <= size; the rest are left as
        they are: overlap-save keeps only the second half). */
    void inverse (int piece, const float* re, const float* im, float* output, int from = 0) noexcept;

    /** Whole transforms, all pieces in a row. */
    void forward (const float* input, float* re, float* im) noexcept;
    void inverse (const float* re, const float* im, float* output, int from = 0) noexcept;

private:
    struct Piece
    {
        int level;    // 0: one subsequence's transform; 1 ... levels: a radix-2 pass
        int index;    // the subsequence, or the pair of spectra the pass joins
        int from, to; // for a pass, its range of bins f (each also writes or reads bin half - f)
    };

    struct FreeWithFftw
    {
        void operator() (float* p) const noexcept;
    };
    using Buffer = std::unique_ptr<float[], FreeWithFftw>;

    float* spectrumRe (int level, int index) noexcept;
    float* spectrumIm (int level, int index) noexcept;
    int stride (int level) const noexcept;

    void forwardPass (const Piece&, float* outRe, float* outIm) noexcept;
    void inversePass (const Piece&, const float* inRe, const float* inIm) noexcept;

    int size, subSize, numSubs, levels;
    std::vector<Piece> pieces;

    fftwf_plan_s* forwardPlan = nullptr;
    fftwf_plan_s* inversePlan = nullptr;
    std::unique_ptr<PortableRealFft> portable; // instead of the plans, for Transform::portable
    Buffer subTime, subSpectrum; // FFTW's arrays: subSize samples, subSize / 2 + 1 complex bins

    std::vector<float> levelRe[2], levelIm[2]; // spectra of the levels below the top, alternating
    std::vector<float> twiddleRe, twiddleIm;   // for each pass, e^(-2 pi i f / length) for its f
    std::vector<int> twiddleStart;             // where each level's factors start
};
