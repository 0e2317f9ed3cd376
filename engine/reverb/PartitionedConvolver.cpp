// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/reverb/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>

#include "engine/reverb/PiecewiseRealFft.h"

namespace
{
constexpr int tierGrowth = 8; // each tier's partitions are this many times the last one's
constexpr int largestPartition = 65536;

// The longest transform FFTW runs in one unit of work (about 2 microseconds); longer ones run in
// pieces of this size.
constexpr int largestTransformPiece = 2048;

// Root-sum-square of the loudest channel after loading; 0.125 keeps a dense five-second response
// at about the level of the dry signal.
constexpr float responseEnergyTarget = 0.125f;

// Rows of bins start on 64-byte boundaries.
constexpr int rowAlignment = 16;

// Units of work: a multiply-add sums up to groupSize spectra over at most multiplyAddBins bins, an
// overlap-add covers at most overlapAddSamples samples.
constexpr int groupSize = 4;
constexpr int multiplyAddBins = 1024;
constexpr int overlapAddSamples = 4096;

// The cost model for spreading units evenly over frames, in nanoseconds on a recent x86-64 core
// (PiecewiseRealFft estimates its own pieces): per complex product, per accumulator bin read and
// written, per output sample added.
constexpr double multiplyAddNsPerProduct = 0.2;
constexpr double multiplyAddNsPerBin = 0.1;
constexpr double overlapAddNsPerSample = 0.15;

int roundUp (int n, int multiple)
{
    return (n + multiple - 1) / multiple * multiple;
}
} // namespace

//==================================================================================================
/** One tier: the response from `offset` on, cut into numPartitions partitions of `partition`
    samples, convolved by uniformly partitioned overlap-save with transforms of twice that length.
    Its work for one partition of input is a list of units spread over `steps` calls of runStep,
    one per 64-sample frame.
*/
struct PartitionedConvolver::Tier
{
    enum class Task
    {
        forward,     // one piece of a channel's forward transform of the newest input
        multiplyAdd, // a group of the channel's products, over a range of bins
        inverse,     // one piece of a channel's inverse transform of the sum
        overlapAdd   // a range of the channel's new output, added into the output ring
    };

    struct Unit
    {
        Task task;
        int channel;
        int first, count; // forward and inverse: the piece (first); multiplyAdd: entries of `live`
        int from, to;     // multiplyAdd: bins; overlapAdd: samples
        bool replace;     // multiplyAdd: the first group over its bins overwrites the sum
    };

    Tier (int partitionSize, int offsetIn, int numPartitionsIn, PiecewiseRealFft::Transform transform)
        : partition (partitionSize)
        , offset (offsetIn)
        , numPartitions (numPartitionsIn)
        , numBins (partitionSize + 1)
        , binStride (roundUp (partitionSize + 1, rowAlignment))
        , steps (partitionSize / frameSize)
        , fft (2 * partitionSize, largestTransformPiece, transform)
    {
        const auto spectra = (size_t) (numChannels * numPartitions * binStride);
        for (auto* v : { &responseRe, &responseIm, &inputRe, &inputIm })
            v->assign (spectra, 0.0f);

        for (auto* v : { &sumRe, &sumIm })
            v->assign ((size_t) (numChannels * binStride), 0.0f);

        time.assign ((size_t) (numChannels * 2 * partition), 0.0f);
    }

    /** Clears what the work since the last reset wrote: the input spectra of the partitions it
        transformed, and the sum and its inverse once any work ran. The rest is still zero. */
    void reset() noexcept
    {
        if (partitionsStarted > 0)
        {
            // After a reset the first work fills slot 1, the next slot 2, and so on round.
            const auto slots = std::min (numPartitions, partitionsStarted + 1);
            for (auto* v : { &inputRe, &inputIm })
                for (int ch = 0; ch < numChannels; ++ch)
                    std::fill_n (spectrum (*v, ch, 0), (size_t) (slots * binStride), 0.0f);

            for (auto* v : { &sumRe, &sumIm, &time })
                std::fill (v->begin(), v->end(), 0.0f);
        }

        partitionsStarted = 0;
        newest = 0;
        framesFilled = phase;
        step = -1;
    }

    float* spectrum (std::vector<float>& v, int channel, int slot) noexcept
    {
        return v.data() + (size_t) ((channel * numPartitions + slot) * binStride);
    }

    float* perChannel (std::vector<float>& v, int channel, int length) noexcept
    {
        return v.data() + (size_t) (channel * length);
    }

    /** Transforms the partitions of each channel of the response (zero-padded to the transform and
        scaled by its 1 / size), keeping only those that are not all zero. Returns whether any was. */
    bool setResponse (const juce::AudioBuffer<float>& response, int start)
    {
        std::vector<float> padded ((size_t) (2 * partition));
        const auto scale = 1.0f / (float) (2 * partition);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* h = response.getReadPointer (std::min (ch, response.getNumChannels() - 1));
            live[ch].clear();
            for (int p = 0; p < numPartitions; ++p)
            {
                const auto from = start + offset + p * partition;
                const auto count = std::max (0, std::min (partition, response.getNumSamples() - from));
                if (std::all_of (h + from, h + from + count,
                                 [] (float x) { return ! (std::abs (x) > 0.0f); }))
                    continue;

                std::fill (padded.begin(), padded.end(), 0.0f);
                for (int i = 0; i < count; ++i)
                    padded[(size_t) i] = h[from + i] * scale;
                fft.forward (padded.data(), spectrum (responseRe, ch, p), spectrum (responseIm, ch, p));
                live[ch].push_back (p);
            }
        }

        makeSchedule();
        return ! live[0].empty() || ! live[1].empty();
    }

    /** Lists the units of one partition's work in an order that respects what each needs, and
        assigns each to the frame in which the middle of its estimated cost falls, so that every
        frame gets about the same share. */
    void makeSchedule()
    {
        units.clear();
        std::vector<double> costs;
        const auto add = [&] (Unit unit, double cost)
        {
            units.push_back (unit);
            costs.push_back (cost);
        };

        const auto pieces = fft.getNumPieces();
        for (int ch = 0; ch < numChannels; ++ch)
            for (int piece = 0; piece < pieces && ! live[ch].empty(); ++piece)
                add ({ Task::forward, ch, piece, 0, 0, 0, false }, fft.getPieceCost (piece));

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto used = (int) live[ch].size();
            for (int from = 0; from < numBins; from += multiplyAddBins)
            {
                const auto to = std::min (numBins, from + multiplyAddBins);
                for (int first = 0; first < used; first += groupSize)
                {
                    const auto count = std::min (groupSize, used - first);
                    add ({ Task::multiplyAdd, ch, first, count, from, to, first == 0 },
                         (to - from) * (count * multiplyAddNsPerProduct + multiplyAddNsPerBin));
                }
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (live[ch].empty())
                continue;

            for (int piece = 0; piece < pieces; ++piece)
                add ({ Task::inverse, ch, piece, 0, 0, 0, false }, fft.getPieceCost (pieces - 1 - piece));

            for (int from = 0; from < partition; from += overlapAddSamples)
            {
                const auto to = std::min (partition, from + overlapAddSamples);
                add ({ Task::overlapAdd, ch, 0, 0, from, to, false }, (to - from) * overlapAddNsPerSample);
            }
        }

        double total = 0.0;
        for (auto c : costs)
            total += c;

        firstUnitOfStep.assign ((size_t) steps + 1, (int) units.size());
        double before = 0.0;
        for (int u = 0, s = 0; u < (int) units.size(); ++u)
        {
            const auto middle = (before + 0.5 * costs[(size_t) u]) / std::max (total, 1.0e-9);
            const auto unitStep = std::min (steps - 1, (int) (middle * steps));
            while (s <= unitStep)
                firstUnitOfStep[(size_t) s++] = u;
            before += costs[(size_t) u];
        }
    }

    /** Takes note of one finished 64-sample frame, whose last sample sits just before historyEnd;
        starts the tier's work when a whole partition of input has arrived, and then returns true.
        outputStart is the ring index of the output frame that the current 64-sample frame
        completes. */
    bool addFrame (int historyEnd, int historyMask, int outputStart, int ringMask) noexcept
    {
        if (++framesFilled < steps)
            return false;

        // A whole partition is in: this work transforms it together with the one before.
        framesFilled = 0;
        newest = (newest + 1) % numPartitions;
        windowStart = (historyEnd - 2 * partition) & historyMask;

        // This partition's output starts `offset` samples after its first input, which arrived
        // partition - frameSize samples before the start of the current output frame.
        landing = (outputStart + offset - partition + frameSize) & ringMask;
        step = 0;
        partitionsStarted = std::min (partitionsStarted + 1, numPartitions);
        return true;
    }

    /** Does this 64-sample frame's share of the running work. input is the convolver's history,
        [channel][inputSize], output its ring, [channel][outputSize]. */
    void runStep (const float* input, int inputSize, float* output, int outputSize,
                  SpectralMultiplyAdd::Function sumProducts) noexcept
    {
        if (step < 0)
            return;

        for (auto u = firstUnitOfStep[(size_t) step]; u < firstUnitOfStep[(size_t) step + 1]; ++u)
        {
            const auto& unit = units[(size_t) u];
            const auto ch = unit.channel;
            switch (unit.task)
            {
                case Task::forward:
                    fft.forward (unit.first, input + (size_t) ch * (size_t) inputSize, windowStart,
                                 inputSize - 1, spectrum (inputRe, ch, newest),
                                 spectrum (inputIm, ch, newest));
                    break;

                case Task::multiplyAdd:
                {
                    const float *xRe[groupSize], *xIm[groupSize], *hRe[groupSize], *hIm[groupSize];
                    for (int k = 0; k < unit.count; ++k)
                    {
                        const auto p = live[ch][(size_t) (unit.first + k)];
                        const auto slot = (newest - p + numPartitions) % numPartitions;
                        xRe[k] = spectrum (inputRe, ch, slot);
                        xIm[k] = spectrum (inputIm, ch, slot);
                        hRe[k] = spectrum (responseRe, ch, p);
                        hIm[k] = spectrum (responseIm, ch, p);
                    }
                    sumProducts (perChannel (sumRe, ch, binStride), perChannel (sumIm, ch, binStride), xRe,
                                 xIm, hRe, hIm, unit.count, unit.from, unit.to, unit.replace);
                    break;
                }

                case Task::inverse:
                    fft.inverse (unit.first, perChannel (sumRe, ch, binStride),
                                 perChannel (sumIm, ch, binStride), perChannel (time, ch, 2 * partition),
                                 partition);
                    break;

                case Task::overlapAdd:
                {
                    // Overlap-save: the second half of the inverse is the linear convolution.
                    const auto* result = perChannel (time, ch, 2 * partition) + partition;
                    auto* out = output + (size_t) ch * (size_t) outputSize;
                    const auto start = (landing + unit.from) & (outputSize - 1);
                    const auto firstRun = std::min (unit.to - unit.from, outputSize - start);
                    for (int i = 0; i < firstRun; ++i)
                        out[start + i] += result[unit.from + i];
                    for (int i = firstRun; i < unit.to - unit.from; ++i)
                        out[i - firstRun] += result[unit.from + i];
                    break;
                }
            }
        }

        if (++step == steps)
            step = -1;
    }

    const int partition, offset, numPartitions, numBins, binStride, steps;
    PiecewiseRealFft fft;

    std::vector<float> responseRe, responseIm; // [channel][partition][bin], scaled by 1 / (2 partition)
    std::vector<float> inputRe, inputIm;       // [channel][slot][bin], slot `newest` the latest
    std::vector<float> sumRe, sumIm;           // [channel][bin]
    std::vector<float> time;                   // [channel][2 partition]: the inverse transform
    std::vector<int> live[numChannels];        // each channel's partitions that are not all zero

    std::vector<Unit> units;
    std::vector<int> firstUnitOfStep; // units [firstUnitOfStep[s], firstUnitOfStep[s + 1]) run at step s

    int phase = 0; // frames of the first partition taken as already filled, with silence
    int partitionsStarted = 0; // since the last reset, up to numPartitions
    int newest = 0;
    int framesFilled = 0;
    int step = -1;       // -1: no work running
    int windowStart = 0; // history index of the running work's input
    int landing = 0;     // ring index where the running work's output goes
};

//==================================================================================================
PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::load (const juce::AudioBuffer<float>& source, bool portable)
{
    multiplyAdd = SpectralMultiplyAdd::chosen (portable);
    const auto transform = portable ? PiecewiseRealFft::Transform::portable : PiecewiseRealFft::Transform::fftw;

    const auto length = source.getNumSamples();
    const auto sourceChannels = std::min (source.getNumChannels(), numChannels);

    juce::AudioBuffer<float> response (std::max (1, sourceChannels), std::max (1, length));
    response.clear();
    float loudest = 0.0f;
    for (int ch = 0; ch < sourceChannels; ++ch)
    {
        response.copyFrom (ch, 0, source, ch, 0, length);
        const auto* h = response.getReadPointer (ch);
        float sum = 0.0f;
        for (int i = 0; i < length; ++i)
            sum += h[i] * h[i];
        loudest = std::max (loudest, sum);
    }
    if (loudest >= 1e-8f)
        response.applyGain (responseEnergyTarget / std::sqrt (loudest));

    responseLength = sourceChannels > 0 ? length : 0;

    directTaps.assign ((size_t) (numChannels * frameSize), 0.0f);
    hasDirectPart = false;
    for (int ch = 0; ch < numChannels && responseLength > 0; ++ch)
    {
        const auto* h = response.getReadPointer (std::min (ch, response.getNumChannels() - 1));
        for (int k = 0; k < std::min (frameSize, length); ++k)
        {
            directTaps[(size_t) (ch * frameSize + k)] = h[k];
            hasDirectPart = hasDirectPart || std::abs (h[k]) > 0.0f;
        }
    }

    // Past the direct part, the response is silent until `lead`. A tier of partition P can start
    // 2 (P - frameSize) into this part: that far in, its output is due no sooner than its work,
    // spread over one partition's worth of frames, is done. The first tier starts at the lead with
    // the largest partition allowed there; each next tier is tierGrowth times larger and takes over
    // where it can start.
    tiers.clear();
    const auto partitioned = responseLength - frameSize;
    auto lead = std::max (0, partitioned);
    for (int ch = 0; ch < response.getNumChannels() && partitioned > 0; ++ch)
    {
        const auto* h = response.getReadPointer (ch) + frameSize;
        lead = (int) (std::find_if (h, h + lead, [] (float x) { return std::abs (x) > 0.0f; }) - h);
    }

    auto partition = frameSize;
    while (partition < largestPartition && 2 * (2 * partition - frameSize) <= lead)
        partition *= 2;

    int largestInUse = frameSize, maxReach = 0;
    for (int start = lead; start < partitioned;)
    {
        const auto next = partition * tierGrowth;
        const auto end =
            next > largestPartition ? partitioned : std::min (partitioned, 2 * (next - frameSize));
        const auto count = (end - start + partition - 1) / partition;
        auto tier = std::make_unique<Tier> (partition, start, count, transform);
        if (tier->setResponse (response, frameSize))
        {
            // Each tier's partitions end half a partition of the tier before it later than that
            // tier's do, so that no two tiers start their work, with its first transforms, in the
            // same frame.
            if (! tiers.empty())
                tier->phase = (tiers.back()->phase + tiers.back()->steps / 2) % tier->steps;
            largestInUse = std::max (largestInUse, partition);
            maxReach = std::max (maxReach, start + partition);
            tiers.push_back (std::move (tier));
        }
        start += count * partition;
        partition = next;
    }

    // The history holds the two partitions the largest tier transforms and the one filling meanwhile.
    historySize = juce::nextPowerOfTwo (3 * largestInUse);
    history.assign ((size_t) (numChannels * historySize), 0.0f);
    ringSize = juce::nextPowerOfTwo (maxReach + 4 * frameSize);
    outputRing.assign ((size_t) (numChannels * ringSize), 0.0f);

    // Everything is new and zero.
    historyWritten = 0;
    ringWritten = 0;
    framesSinceReset = 0;
    reset();
}

std::vector<int> PartitionedConvolver::getPartitionSizes() const
{
    std::vector<int> sizes;
    for (const auto& tier : tiers)
        sizes.push_back (tier->partition);
    return sizes;
}

void PartitionedConvolver::reset() noexcept
{
    // Only what was written since the last reset is cleared: the history from its start, the ring
    // up to the furthest output a tier's work placed. A host may reset on the audio thread, where
    // clearing the whole state of a long response would cost a block's worth of time.
    for (auto& tier : tiers)
        tier->reset();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::fill_n (history.begin() + (std::ptrdiff_t) ch * historySize, historyWritten, 0.0f);
        std::fill_n (outputRing.begin() + (std::ptrdiff_t) ch * ringSize, ringWritten, 0.0f);
    }
    historyWritten = 0;
    ringWritten = 0;
    framesSinceReset = 0;
    framePos = 0;
    historyPos = 0;
    ringFrameStart = 0;
}

void PartitionedConvolver::process (float* const* channels, int channelsToProcess, int numSamples) noexcept
{
    channelsToProcess = std::min (channelsToProcess, numChannels);
    if (responseLength == 0 || channelsToProcess <= 0)
        return;

    const auto historyMask = historySize - 1;
    for (int done = 0; done < numSamples;)
    {
        // Frames start at multiples of frameSize in the history and the ring, so neither wraps
        // within one.
        const auto n = std::min (numSamples - done, frameSize - framePos);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* past = history.data() + (size_t) ch * (size_t) historySize;
            auto* ring = outputRing.data() + (size_t) ch * (size_t) ringSize + ringFrameStart + framePos;

            if (ch >= channelsToProcess)
            {
                // A mono call: the second channel hears silence, and its output is dropped.
                std::fill (past + historyPos, past + historyPos + n, 0.0f);
                std::fill (ring, ring + n, 0.0f);
                continue;
            }

            auto* io = channels[ch] + done;
            std::copy (io, io + n, past + historyPos);

            if (hasDirectPart)
            {
                const auto* taps = directTaps.data() + ch * frameSize;
                for (int i = 0; i < n; ++i)
                {
                    const auto now = historyPos + i;
                    float sum = 0.0f;
                    for (int k = 0; k < frameSize; ++k)
                        sum += taps[k] * past[(now - k) & historyMask];
                    io[i] = sum + ring[i];
                    ring[i] = 0.0f;
                }
            }
            else
            {
                std::copy (ring, ring + n, io);
                std::fill (ring, ring + n, 0.0f);
            }
        }

        historyPos = (historyPos + n) & historyMask;
        historyWritten = std::min (historySize, historyWritten + n);
        framePos += n;
        done += n;

        if (framePos == frameSize)
            endOfFrame();
    }
}

void PartitionedConvolver::endOfFrame() noexcept
{
    framePos = 0;

    // The output frame this input frame completes is the one heard during the next input frame.
    const auto ringMask = ringSize - 1;
    const auto outputStart = (ringFrameStart + frameSize) & ringMask;

    // A tier that starts work adds into the ring up to offset + frameSize past outputStart, counted
    // from the ring's start at the last reset.
    ++framesSinceReset;
    const auto outputStartSinceReset = framesSinceReset * frameSize;
    for (auto& tier : tiers)
    {
        if (tier->addFrame (historyPos, historySize - 1, outputStart, ringMask))
            ringWritten = (int) std::min<juce::int64> (
                ringSize, std::max<juce::int64> (ringWritten, outputStartSinceReset + tier->offset + frameSize));
        tier->runStep (history.data(), historySize, outputRing.data(), ringSize, multiplyAdd);
    }

    ringFrameStart = outputStart;
}
