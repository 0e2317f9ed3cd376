// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/effects/BusCompressor.h"
#include "engine/effects/EnsembleChorus.h"
#include "engine/ParamRefs.h"
#include "engine/reverb/PartitionedConvolver.h"

/** The master chain the voices' bus goes through: the ensemble chorus, the convolution reverb
    mixed with the dry bus, the output gain and the bus compressor. The dry, wet and output gains
    glide over 50 ms when their parameters move.

    Owned by the processor: prepare() where the host prepares it (it allocates), process() and
    reset() on the audio thread.
*/
class MasterEffects
{
public:
    /** A chain that reads the ensemble, reverb and out parameters, which outlive it. */
    explicit MasterEffects (const ParamRefs& params);

    /** Sizes everything for this rate and blocks of up to maxBlockSize samples, and loads a new
        reverb response drawn from responseRandom. The gains start from their start values. exact:
        the reverb's transforms give the same bits on every processor, at a higher cost. */
    void prepare (double sampleRate, int maxBlockSize, juce::Random& responseRandom, bool exact = false);

    /** Silences the chorus, the reverb and the compressor, and puts the gains back at their start
        values; the rate and the reverb's response stay. No allocation. */
    void reset() noexcept;

    /** Runs the chain over the bus in place, reading its three parameters once. */
    void process (juce::AudioBuffer<float>& bus) noexcept;

    /** Length in samples of the impulse response the reverb currently runs. */
    int getReverbResponseLength() const { return reverb.getResponseLength(); }

private:
    static constexpr float outGainStart = 0.45f, dryGainStart = 0.7f, wetGainStart = 0.56f;

    const ParamRefs& params;
    EnsembleChorus chorus;
    PartitionedConvolver reverb;
    juce::AudioBuffer<float> reverbBuffer;
    BusCompressor compressor;
    juce::SmoothedValue<float> outGain { outGainStart }, dryGain { dryGainStart }, wetGain { wetGainStart };
};

/** The reverb's stereo impulse response for this rate: 5 s long, a 15 ms pre-delay, fourteen early
    reflections in the first 150 ms and a low-passed noise tail decaying exponentially. Both
    channels are drawn from `random` in turn, so they differ and the reverb is wide.
*/
juce::AudioBuffer<float> makeImpulseResponse (double sampleRate, juce::Random& random);
