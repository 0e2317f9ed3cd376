// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/reverb/PiecewiseRealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/reverb/SpectrumPasses.h"
#include "maths/ExactMath.h"

namespace
{
/** FFTW's planner keeps process-wide tables and is not thread-safe: every plan is made and
    destroyed under this lock. Executing a plan needs no lock. */
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

// Spectra start on 64-byte boundaries, so each row of bins begins a whole vector.
constexpr int rowAlignment = 16;

int roundUp (int n, int multiple)
{
    return (n + multiple - 1) / multiple * multiple;
}

int log2Of (int n)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

// The cost model behind getPieceCost, fitted to measurements on an AVX-512 server core: FFTW's
// estimated plans take about 0.085 ns per point and stage, copying a subsequence in or out about
// 0.3 ns per sample when strided, and a pass about 0.45 ns per pair of bins.
constexpr double transformNsPerPointAndStage = 0.085;
constexpr double stridedCopyNsPerSample = 0.3;
constexpr double contiguousCopyNsPerSample = 0.05;
constexpr double passNsPerBinPair = 0.45;

/** Copies count samples of source, every stride-th one, to destination. */
void copyStrided (const float* source, int stride, float* destination, int count) noexcept
{
    if (stride == 1)
        std::memcpy (destination, source, sizeof (float) * (size_t) count);
    else
        SpectrumPasses::gather (source, stride, destination, count);
}
} // namespace

void PiecewiseRealFft::FreeWithFftw::operator() (float* p) const noexcept
{
    fftwf_free (p);
}

PiecewiseRealFft::PiecewiseRealFft (int sizeToUse, int largestPiece, Transform transform)
    : size (sizeToUse)
    , subSize (std::min (sizeToUse, largestPiece))
    , numSubs (size / subSize)
    , levels (log2Of (numSubs))
{
    assert (size >= 4 && (size & (size - 1)) == 0);
    assert (largestPiece >= 4 && (largestPiece & (largestPiece - 1)) == 0);

    subTime.reset (fftwf_alloc_real ((size_t) subSize));
    subSpectrum.reset (fftwf_alloc_real ((size_t) (subSize + 2)));
    std::fill (subTime.get(), subTime.get() + subSize, 0.0f);
    std::fill (subSpectrum.get(), subSpectrum.get() + subSize + 2, 0.0f);

    if (transform == Transform::portable)
    {
        portable = std::make_unique<PortableRealFft> (subSize);
    }
    else
    {
        const std::lock_guard<std::mutex> lock (plannerLock());
        auto* spectrum = reinterpret_cast<fftwf_complex*> (subSpectrum.get());
        forwardPlan = fftwf_plan_dft_r2c_1d (subSize, subTime.get(), spectrum, FFTW_ESTIMATE);
        inversePlan =
            fftwf_plan_dft_c2r_1d (subSize, spectrum, subTime.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }

    // Levels 0 ... levels - 1 alternate between two areas; the top level is the caller's.
    for (int level = 0; level < levels; ++level)
    {
        const auto needed = (size_t) ((numSubs >> level) * stride (level));
        for (auto* area : { &levelRe[level & 1], &levelIm[level & 1] })
            if (area->size() < needed)
                area->assign (needed, 0.0f);
    }

    // Pass `level` joins spectra of length half = subSize << (level - 1) at bins 0 ... half / 2,
    // with the factors e^(-2 pi i f / (2 half)).
    twiddleStart.assign ((size_t) levels + 2, 0);
    for (int level = 1; level <= levels; ++level)
    {
        const auto half = subSize << (level - 1);
        twiddleStart[(size_t) level] = (int) twiddleRe.size();
        for (int f = 0; f <= half / 2; ++f)
        {
            double sinAngle, cosAngle;
            ExactMath::sinCos (-M_PI * f / half, sinAngle, cosAngle);
            twiddleRe.push_back ((float) cosAngle);
            twiddleIm.push_back ((float) sinAngle);
        }
    }

    // The pieces of the forward transform, in order; the inverse runs the same list backwards.
    for (int s = 0; s < numSubs; ++s)
        pieces.push_back ({ 0, s, 0, 0 });

    const auto subCost = getPieceCost (0);
    const auto chunk = std::max (rowAlignment, roundUp ((int) (subCost / passNsPerBinPair), rowAlignment));
    for (int level = 1; level <= levels; ++level)
    {
        const auto bins = (subSize << (level - 1)) / 2 + 1;
        for (int pair = 0; pair < (numSubs >> level); ++pair)
            for (int f = 0; f < bins; f += chunk)
                pieces.push_back ({ level, pair, f, std::min (bins, f + chunk) });
    }
}

PiecewiseRealFft::~PiecewiseRealFft()
{
    if (portable != nullptr)
        return;
    const std::lock_guard<std::mutex> lock (plannerLock());
    fftwf_destroy_plan (forwardPlan);
    fftwf_destroy_plan (inversePlan);
}

double PiecewiseRealFft::getPieceCost (int piece) const noexcept
{
    const auto& p = pieces[(size_t) piece];
    if (p.level > 0)
        return passNsPerBinPair * (p.to - p.from);

    const auto copy = numSubs > 1 ? stridedCopyNsPerSample : contiguousCopyNsPerSample;
    return subSize * (transformNsPerPointAndStage * log2Of (subSize) + copy);
}

int PiecewiseRealFft::stride (int level) const noexcept
{
    return roundUp ((subSize << level) / 2 + 1, rowAlignment);
}

float* PiecewiseRealFft::spectrumRe (int level, int index) noexcept
{
    return levelRe[level & 1].data() + (size_t) (index * stride (level));
}

float* PiecewiseRealFft::spectrumIm (int level, int index) noexcept
{
    return levelIm[level & 1].data() + (size_t) (index * stride (level));
}

//==================================================================================================
void PiecewiseRealFft::forward (int pieceIndex, const float* history, int start, int historyMask, float* re,
                                float* im) noexcept
{
    const auto& piece = pieces[(size_t) pieceIndex];
    if (piece.level > 0)
    {
        const auto top = piece.level == levels;
        forwardPass (piece, top ? re : spectrumRe (piece.level, piece.index),
                     top ? im : spectrumIm (piece.level, piece.index));
        return;
    }

    auto* in = subTime.get();
    const auto s = piece.index;
    // Subsequence s: samples s, s + R, s + 2R, ... of the signal, in at most two runs of the
    // circular history.
    const auto first = (start + s) & historyMask;
    const auto beforeEnd = std::min (subSize, (historyMask - first) / numSubs + 1);
    copyStrided (history + first, numSubs, in, beforeEnd);
    copyStrided (history + ((first + numSubs * beforeEnd) & historyMask), numSubs, in + beforeEnd,
                 subSize - beforeEnd);

    auto* outRe = levels == 0 ? re : spectrumRe (0, s);
    auto* outIm = levels == 0 ? im : spectrumIm (0, s);
    if (portable != nullptr)
    {
        portable->forward (in, outRe, outIm);
        return;
    }

    auto* spectrum = reinterpret_cast<fftwf_complex*> (subSpectrum.get());
    fftwf_execute_dft_r2c (forwardPlan, in, spectrum);
    SpectrumPasses::deinterleave (subSpectrum.get(), outRe, outIm, subSize / 2 + 1);
}

void PiecewiseRealFft::forwardPass (const Piece& piece, float* outRe, float* outIm) noexcept
{
    const auto below = piece.level - 1;
    const auto count = numSubs >> piece.level;
    const auto twiddles = (size_t) twiddleStart[(size_t) piece.level];
    const auto half = subSize << below;
    const auto* eRe = spectrumRe (below, piece.index);
    const auto* eIm = spectrumIm (below, piece.index);
    const auto* oRe = spectrumRe (below, piece.index + count);
    const auto* oIm = spectrumIm (below, piece.index + count);
    SpectrumPasses::join ({ eRe, eIm, oRe, oIm, twiddleRe.data() + twiddles, twiddleIm.data() + twiddles, outRe, outIm,
                            outRe + half, outIm + half, piece.from, std::min (piece.to, half / 2) });

    // Bin half / 2 is its own mirror; there W^f is -i, and E and O are real (the middle bins of
    // real signals' spectra).
    if (piece.to > half / 2)
    {
        outRe[half / 2] = eRe[half / 2];
        outIm[half / 2] = -oRe[half / 2];
    }
}

//==================================================================================================
void PiecewiseRealFft::inverse (int pieceIndex, const float* re, const float* im, float* output, int from) noexcept
{
    // Backwards through the forward list: the passes from the top level down, then the
    // subsequences.
    const auto& piece = pieces[pieces.size() - 1 - (size_t) pieceIndex];
    if (piece.level > 0)
    {
        const auto top = piece.level == levels;
        inversePass (piece, top ? re : spectrumRe (piece.level, piece.index),
                     top ? im : spectrumIm (piece.level, piece.index));
        return;
    }

    const auto s = piece.index;
    const auto* inRe = levels == 0 ? re : spectrumRe (0, s);
    const auto* inIm = levels == 0 ? im : spectrumIm (0, s);
    auto* out = subTime.get();
    if (portable != nullptr)
    {
        portable->inverse (inRe, inIm, out);
    }
    else
    {
        auto* interleaved = subSpectrum.get();
        SpectrumPasses::interleave (inRe, inIm, interleaved, subSize / 2 + 1);
        interleaved[1] = 0.0f;
        interleaved[subSize + 1] = 0.0f;
        fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (interleaved), out);
    }

    if (numSubs == 1)
    {
        std::memcpy (output + from, out + from, sizeof (float) * (size_t) (subSize - from));
        return;
    }

    // Sample m of subsequence s is sample m R + s of the output; those before `from` are not wanted.
    auto* to = output + s;
    for (int m = std::max (0, from - s + numSubs - 1) / numSubs; m < subSize; ++m)
        to[(size_t) m * (size_t) numSubs] = out[m];
}

void PiecewiseRealFft::inversePass (const Piece& piece, const float* inRe, const float* inIm) noexcept
{
    const auto below = piece.level - 1;
    const auto count = numSubs >> piece.level;
    const auto twiddles = (size_t) twiddleStart[(size_t) piece.level];
    SpectrumPasses::split ({ inRe, inIm, inRe + (subSize << below), inIm + (subSize << below),
                             twiddleRe.data() + twiddles, twiddleIm.data() + twiddles, spectrumRe (below, piece.index),
                             spectrumIm (below, piece.index), spectrumRe (below, piece.index + count),
                             spectrumIm (below, piece.index + count), piece.from, piece.to });
}

//==================================================================================================
void PiecewiseRealFft::forward (const float* input, float* re, float* im) noexcept
{
    for (int p = 0; p < getNumPieces(); ++p)
        forward (p, input, 0, size - 1, re, im);
}

void PiecewiseRealFft::inverse (const float* re, const float* im, float* output, int from) noexcept
{
    for (int p = 0; p < getNumPieces(); ++p)
        inverse (p, re, im, output, from);
}
