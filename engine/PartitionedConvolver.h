#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

#include "engine/RealFft.h"

/** Stereo convolution with a long impulse response at an even cost per block: the reverb.

    The response is cut into tiers of growing partition sizes (64, 512 and 4096 samples, each
    partition convolved by a fast Fourier transform). The first tier is computed each time 64 input
    samples have arrived; a larger tier's work for one of its frames - two forward transforms, its
    spectral multiply-adds, two inverse transforms - is spread evenly over the 64-sample frames
    during which the next frame of that tier fills, so that no block carries a tier's whole load. A
    tier starts far enough into the response that its result is ready before it is heard.

    Each 64-sample frame is only complete once its last sample has arrived, so the partitioned part
    runs 64 samples behind the input. The first 64 samples of the response are convolved directly,
    sample by sample, and the rest is delayed by exactly that lag: the output is the exact
    zero-latency convolution (the reverb's response starts with a pre-delay, so the direct part is
    usually silent and skipped).

    load() is called off the audio thread (or from prepareToPlay) and allocates; process() and reset()
    never allocate and take any block size. Channel 0 is convolved with the response's channel 0 and
    channel 1 with its channel 1 (a mono response serves both).
*/
class PartitionedConvolver
{
public:
    PartitionedConvolver();
    ~PartitionedConvolver();

    /** Takes a copy of the response (one or two channels), scaled so that the channel with the most
        energy has a root-sum-square of 0.125, and clears all running state. */
    void load (const juce::AudioBuffer<float>& response);

    /** Silences the running state: the tail of everything played so far is dropped. */
    void reset() noexcept;

    /** Replaces the first numChannels (1 or 2) channels with their convolution. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Length in samples of the loaded response; 0 before load. */
    int getResponseLength() const noexcept { return responseLength; }

    static constexpr int frameSize = 64;

private:
    struct Tier;

    void endOfFrame() noexcept;

    static constexpr int numChannels = 2;

    int responseLength = 0;
    std::vector<std::unique_ptr<Tier>> tiers;

    // The direct part: the response's first frameSize taps, and each channel's last inputs.
    bool hasDirectPart = false;
    std::vector<float> directTaps;           // [channel][frameSize]
    std::vector<float> history;              // [channel][frameSize] ring of the last inputs
    int historyPos = 0;

    // The partitioned part: the frame being filled, and the ring of finished output that is
    // played frameSize samples later.
    std::vector<float> frameInput;           // [channel][frameSize]
    int framePos = 0;
    std::vector<float> outputRing;           // [channel][ringSize]
    int ringSize = 0;
    int ringFrameStart = 0;                  // ring index of the output due in the current frame
};
