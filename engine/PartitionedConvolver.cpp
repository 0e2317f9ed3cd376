#include "engine/PartitionedConvolver.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int tierGrowth = 8;         // each tier's partitions are this many times the last one's
constexpr int largestPartition = 4096;

// Root-sum-square of the loudest channel after loading; 0.125 keeps a dense five-second response
// at about the level of the dry signal.
constexpr float responseEnergyTarget = 0.125f;

void multiplyAdd (float* __restrict accRe, float* __restrict accIm,
                  const float* __restrict xRe, const float* __restrict xIm,
                  const float* __restrict hRe, const float* __restrict hIm, int numBins) noexcept
{
    for (int b = 0; b < numBins; ++b)
    {
        accRe[b] += xRe[b] * hRe[b] - xIm[b] * hIm[b];
        accIm[b] += xRe[b] * hIm[b] + xIm[b] * hRe[b];
    }
}
} // namespace

//==================================================================================================
/** One tier: the response from `offset` on, cut into numPartitions partitions of `partition`
    samples, convolved by uniformly partitioned overlap-save with transforms of twice that length.
    Its work for one frame of `partition` input samples is spread over `steps` calls of
    runStep, one per 64-sample frame.
*/
struct PartitionedConvolver::Tier
{
    Tier (int partitionSize, int offsetIn, int numPartitionsIn)
        : partition (partitionSize),
          offset (offsetIn),
          numPartitions (numPartitionsIn),
          numBins (partitionSize + 1),
          steps (partitionSize / frameSize),
          fft (2 * partitionSize)
    {
        const auto spectra = (size_t) (numChannels * numPartitions * numBins);
        for (auto* v : { &responseRe, &responseIm, &inputRe, &inputIm })
            v->assign (spectra, 0.0f);

        for (auto* v : { &accRe, &accIm })
            v->assign ((size_t) (numChannels * numBins), 0.0f);

        for (auto* v : { &input, &work })
            v->assign ((size_t) (numChannels * 2 * partition), 0.0f);
    }

    void reset() noexcept
    {
        for (auto* v : { &inputRe, &inputIm, &accRe, &accIm, &input, &work })
            std::fill (v->begin(), v->end(), 0.0f);

        newest = 0;
        framesFilled = 0;
        step = -1;
    }

    float* spectrum (std::vector<float>& v, int channel, int slot) noexcept
    {
        return v.data() + (size_t) ((channel * numPartitions + slot) * numBins);
    }

    float* perChannel (std::vector<float>& v, int channel, int length) noexcept
    {
        return v.data() + (size_t) (channel * length);
    }

    /** Transforms one partition of each channel of the response (zero-padded to the transform). */
    void setResponse (const juce::AudioBuffer<float>& response, int start)
    {
        std::vector<float> padded ((size_t) (2 * partition));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* h = response.getReadPointer (std::min (ch, response.getNumChannels() - 1));
            for (int p = 0; p < numPartitions; ++p)
            {
                std::fill (padded.begin(), padded.end(), 0.0f);
                const auto from = start + offset + p * partition;
                const auto count = std::max (0, std::min (partition, response.getNumSamples() - from));
                std::copy (h + from, h + from + count, padded.begin());
                fft.forward (padded.data(), spectrum (responseRe, ch, p), spectrum (responseIm, ch, p));
            }
        }
    }

    /** Takes in one finished 64-sample frame of each channel; starts the tier's work when a whole
        partition of input has arrived. outputStart is the ring index of the output frame that the
        current 64-sample frame completes. */
    void addFrame (const float* frames, int outputStart, int ringMask) noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (frames + ch * frameSize, frames + (ch + 1) * frameSize,
                       perChannel (input, ch, 2 * partition) + partition + framesFilled * frameSize);

        if (++framesFilled < steps)
            return;

        // A whole partition is in: keep it with the one before for this frame's transforms, and make
        // room for the next one.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* in = perChannel (input, ch, 2 * partition);
            std::copy (in, in + 2 * partition, perChannel (work, ch, 2 * partition));
            std::copy (in + partition, in + 2 * partition, in);
        }

        framesFilled = 0;
        newest = (newest + 1) % numPartitions;
        std::fill (accRe.begin(), accRe.end(), 0.0f);
        std::fill (accIm.begin(), accIm.end(), 0.0f);

        // This frame's output starts `offset` samples after its first input, which arrived
        // partition - frameSize samples before the start of the current output frame.
        landing = (outputStart + offset - partition + frameSize) & ringMask;
        step = 0;
    }

    /** Does this 64-sample frame's share of the running work. ring is [channel][ringSize]. */
    void runStep (float* ring, int ringSize) noexcept
    {
        if (step < 0)
            return;

        // With room for it, the four transforms get steps of their own: forward at the first two,
        // inverse at the last two, the multiply-adds evenly in between.
        const auto spread = steps >= 8;
        const auto forwardStep = [&] (int ch) { return spread ? ch : 0; };
        const auto inverseStep = [&] (int ch) { return spread ? steps - 2 + ch : steps - 1; };
        const auto firstMac = spread ? 2 : 0;
        const auto numMacSteps = spread ? steps - 4 : steps;

        for (int ch = 0; ch < numChannels; ++ch)
            if (step == forwardStep (ch))
                fft.forward (perChannel (work, ch, 2 * partition),
                             spectrum (inputRe, ch, newest), spectrum (inputIm, ch, newest));

        const auto macStep = step - firstMac;
        if (macStep >= 0 && macStep < numMacSteps)
        {
            const auto units = numChannels * numPartitions;
            const auto from = units * macStep / numMacSteps;
            const auto to = units * (macStep + 1) / numMacSteps;

            for (int u = from; u < to; ++u)
            {
                const auto ch = u / numPartitions;
                const auto p = u % numPartitions;
                const auto slot = (newest - p + numPartitions) % numPartitions;
                multiplyAdd (perChannel (accRe, ch, numBins), perChannel (accIm, ch, numBins),
                             spectrum (inputRe, ch, slot), spectrum (inputIm, ch, slot),
                             spectrum (responseRe, ch, p), spectrum (responseIm, ch, p), numBins);
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (step != inverseStep (ch))
                continue;

            auto* time = perChannel (work, ch, 2 * partition);
            fft.inverse (perChannel (accRe, ch, numBins), perChannel (accIm, ch, numBins), time);

            // Overlap-save: the second half is the linear convolution.
            auto* out = ring + ch * ringSize;
            const auto mask = ringSize - 1;
            for (int i = 0; i < partition; ++i)
                out[(landing + i) & mask] += time[partition + i];
        }

        if (++step == steps)
            step = -1;
    }

    const int partition, offset, numPartitions, numBins, steps;
    RealFft fft;

    std::vector<float> responseRe, responseIm;   // [channel][partition][bin]
    std::vector<float> inputRe, inputIm;         // [channel][slot][bin], slot `newest` the latest
    std::vector<float> accRe, accIm;             // [channel][bin]
    std::vector<float> input;                    // [channel][2 * partition]: last and filling
    std::vector<float> work;                     // [channel][2 * partition]: transform buffer

    int newest = 0;
    int framesFilled = 0;
    int step = -1;                               // -1: no work running
    int landing = 0;                             // ring index where the running work's output goes
};

//==================================================================================================
PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::load (const juce::AudioBuffer<float>& source)
{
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

    // Tier k holds partitions of frameSize * 8^k samples (at most largestPartition) and starts at
    // 2 * (partition - frameSize) into the response after the direct part: that far in, its output
    // is due no sooner than its work, spread over one partition's worth of frames, is done.
    tiers.clear();
    const auto partitioned = responseLength - frameSize;
    int maxReach = 0;
    for (int start = 0, partition = frameSize; start < partitioned;)
    {
        const auto next = std::min (partition * tierGrowth, largestPartition);
        const auto end = next == partition ? partitioned
                                           : std::min (partitioned, 2 * (next - frameSize));
        const auto count = (end - start + partition - 1) / partition;
        tiers.push_back (std::make_unique<Tier> (partition, start, count));
        tiers.back()->setResponse (response, frameSize);
        maxReach = std::max (maxReach, start + partition);
        start = end;
        partition = next;
    }

    ringSize = juce::nextPowerOfTwo (maxReach + 4 * frameSize);
    outputRing.assign ((size_t) (numChannels * ringSize), 0.0f);
    frameInput.assign ((size_t) (numChannels * frameSize), 0.0f);
    history.assign ((size_t) (numChannels * frameSize), 0.0f);

    reset();
}

void PartitionedConvolver::reset() noexcept
{
    for (auto& tier : tiers)
        tier->reset();

    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    std::fill (frameInput.begin(), frameInput.end(), 0.0f);
    std::fill (history.begin(), history.end(), 0.0f);
    framePos = 0;
    historyPos = 0;
    ringFrameStart = 0;
}

void PartitionedConvolver::process (float* const* channels, int channelsToProcess, int numSamples) noexcept
{
    channelsToProcess = std::min (channelsToProcess, numChannels);
    if (responseLength == 0 || channelsToProcess <= 0)
        return;

    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (numSamples - done, frameSize - framePos);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* frame = frameInput.data() + ch * frameSize + framePos;
            auto* ring = outputRing.data() + ch * ringSize + ringFrameStart + framePos;

            if (ch >= channelsToProcess)
            {
                // A mono call: the second channel hears silence, and its output is dropped.
                std::fill (frame, frame + n, 0.0f);
                std::fill (ring, ring + n, 0.0f);
                continue;
            }

            auto* io = channels[ch] + done;
            std::copy (io, io + n, frame);

            if (hasDirectPart)
            {
                const auto* taps = directTaps.data() + ch * frameSize;
                auto* past = history.data() + ch * frameSize;
                for (int i = 0; i < n; ++i)
                {
                    const auto now = (historyPos + i) & (frameSize - 1);
                    past[now] = frame[i];
                    float sum = 0.0f;
                    for (int k = 0; k < frameSize; ++k)
                        sum += taps[k] * past[(now - k) & (frameSize - 1)];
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

        historyPos = (historyPos + n) & (frameSize - 1);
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

    for (auto& tier : tiers)
    {
        tier->addFrame (frameInput.data(), outputStart, ringMask);
        tier->runStep (outputRing.data(), ringSize);
    }

    ringFrameStart = outputStart;
}
