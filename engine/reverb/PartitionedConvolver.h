// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

#include "engine/reverb/SpectralMultiplyAdd.h"

/** Stereo convolution with a long impulse response at an even cost per block: the reverb.

    The response is cut into tiers of partitions that grow eightfold from one tier to the next, up to
    65536 samples, each convolved by uniformly partitioned overlap-save with Fourier transforms of
    twice its size (PiecewiseRealFft). Larger partitions cost less per sample, so each tier is as
    large as its place in the response allows: a tier starts far enough into the response that its
    result is ready before it is heard, and the first tier is as large as the response's silent lead
    (the reverb's pre-delay) allows. A tier's work for one of its partitions - the forward transforms,
    the spectral multiply-adds, the inverse transforms and the overlap-add, each cut into units of
    similar cost - is spread evenly over the 64-sample frames during which its next partition fills,
    so that no block carries a tier's whole load; and the tiers' partitions end in different frames,
    so that their first transforms never meet. Partitions of the response that are all zero are
    left out.

    Each 64-sample frame is only complete once its last sample has arrived, so the partitioned part
    runs 64 samples behind the input. The first 64 samples of the response are convolved directly,
    sample by sample, and the rest is delayed by exactly that lag: the output is the exact
    zero-latency convolution (the reverb's response starts with a pre-delay, so the direct part is
    usually silent and skipped).

    load() is called off the audio thread (or from prepareToPlay): it allocates and plans the
    transforms. process() and reset() never allocate or lock, and take any block size. Channel 0 is
    convolved with the response's channel 0 and channel 1 with its channel 1 (a mono response serves
    both).
*/
class PartitionedConvolver
{
public:
    PartitionedConvolver();
    ~PartitionedConvolver();

    /** Takes a copy of the response (one or two channels), scaled so that the channel with the most
        energy has a root-sum-square of 0.125, and clears all running state. The multiply-adds use
        the instruction set chosen for this processor at the time of the call. portable: the
        transforms and multiply-adds that give the same bits on every processor (the exact mode),
        at a higher cost. */
    void load (const juce::AudioBuffer<float>& response, bool portable = false);

    /** Silences the running state: the tail of everything played so far is dropped. */
    void reset() noexcept;

    /** Replaces the first numChannels (1 or 2) channels with their convolution. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Length in samples of the loaded response; 0 before load. */
    int getResponseLength() const noexcept { return responseLength; }

    /** The partition size of each tier in use, smallest first. */
    std::vector<int> getPartitionSizes() const;

    static constexpr int frameSize = 64;

private:
    struct Tier;

    void endOfFrame() noexcept;

    static constexpr int numChannels = 2;

    int responseLength = 0;
    std::vector<std::unique_ptr<Tier>> tiers;
    SpectralMultiplyAdd::Function multiplyAdd = nullptr;

    // The input of the last few partitions of the largest tier, [channel][historySize]: the
    // direct part and every tier's forward transforms read it in place.
    std::vector<float> history;
    int historySize = 0;
    int historyPos = 0; // where the next input sample goes

    // The direct part: the response's first frameSize taps.
    bool hasDirectPart = false;
    std::vector<float> directTaps; // [channel][frameSize]

    // The ring of finished output of the partitioned part, played frameSize samples after the
    // input frame it belongs to.
    int framePos = 0;
    std::vector<float> outputRing; // [channel][ringSize]
    int ringSize = 0;
    int ringFrameStart = 0; // ring index of the output due in the current frame

    // Since the last reset (which leaves the history and the ring starting at index 0): how much
    // of each channel's history and ring may hold anything but zeros, and the frames that ended.
    int historyWritten = 0;
    int ringWritten = 0;
    juce::int64 framesSinceReset = 0;
};
