// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/effects/MasterEffects.h"

#include <cmath>

#include "maths/ExactMath.h"

namespace
{
using SurlaParam::row;

// At 48 kHz this is a glide of 2400 samples.
constexpr double gainRampSeconds = 0.05;
constexpr float chorusAmount = 0.75f;
constexpr float compressorThresholdDb = -9.0f, compressorRatio = 12.0f;
constexpr float compressorAttackMs = 3.0f, compressorReleaseMs = 250.0f;

constexpr double irSeconds = 5.0;
constexpr double preDelaySeconds = 0.015;
constexpr int numEarlyTaps = 14;
constexpr float earlySpreadSeconds = 0.15f;
// This and tailLevel set only the balance of reflections against tail: PartitionedConvolver::load
// rescales the whole response to a fixed energy, so raising both alike changes nothing audible.
constexpr float earlyGain = 0.8f;
constexpr double earlyFalloff = 0.6;
constexpr float tailDecay = -2.5f; // e^-2.5 over the whole response
constexpr float tailPole = 0.35f;  // one-pole low-pass of the tail noise
constexpr float tailLevel = 0.55f;
} // namespace

MasterEffects::MasterEffects (const ParamRefs& p)
    : params (p)
{
}

void MasterEffects::prepare (double sampleRate, int maxBlockSize, juce::Random& responseRandom, bool exact)
{
    chorus.prepare (sampleRate);
    reverb.load (makeImpulseResponse (sampleRate, responseRandom), exact);

    compressor.setThreshold (compressorThresholdDb);
    compressor.setRatio (compressorRatio);
    compressor.setAttack (compressorAttackMs);
    compressor.setRelease (compressorReleaseMs);
    compressor.prepare (sampleRate);

    // Sized here so that the copy in process() needs no allocation on the audio thread.
    reverbBuffer.setSize (2, juce::jmax (1, maxBlockSize));

    for (auto* gain : { &outGain, &dryGain, &wetGain })
        gain->reset (sampleRate, gainRampSeconds);
}

void MasterEffects::reset() noexcept
{
    chorus.reset();
    reverb.reset();
    compressor.reset();
    outGain.setCurrentAndTargetValue (outGainStart);
    dryGain.setCurrentAndTargetValue (dryGainStart);
    wetGain.setCurrentAndTargetValue (wetGainStart);
}

void MasterEffects::process (juce::AudioBuffer<float>& bus) noexcept
{
    const auto numSamples = bus.getNumSamples();
    const auto numChannels = bus.getNumChannels();

    // The chorus runs before the copy below, so the reverb is fed the chorused signal.
    chorus.process (bus, params.load<row ("ensemble")>() * chorusAmount); // per block

    // The convolver replaces its input with the wet signal alone, so it works on a copy while the
    // bus keeps the dry one.
    reverbBuffer.makeCopyOf (bus, true);
    reverb.process (reverbBuffer.getArrayOfWritePointers(), juce::jmin (numChannels, 2), numSamples);

    const auto reverbAmount = params.load<row ("reverb")>(); // per block
    const auto outAmount = params.load<row ("out")>();       // per block
    // A reverb amount of 0.5 gives dry 0.7 and wet 1.2; from 1 upwards the dry gain stays at 0.4.
    dryGain.setTargetValue (juce::jmax (1.0f - 0.6f * reverbAmount, 0.4f));
    wetGain.setTargetValue (2.4f * reverbAmount);
    outGain.setTargetValue (0.6f * outAmount);

    auto* const* out = bus.getArrayOfWritePointers();
    const auto* const* wet = reverbBuffer.getArrayOfReadPointers();
    // Tested after the targets are set, so a parameter that has just moved takes the gliding
    // branch in this same block.
    if (! (dryGain.isSmoothing() || wetGain.isSmoothing() || outGain.isSmoothing()))
    {
        // Steady gains, the common case: the same products, a channel at a time, in vectors.
        const auto d = dryGain.getTargetValue(), w = wetGain.getTargetValue(), g = outGain.getTargetValue();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* __restrict o = out[ch];
            const float* __restrict r = wet[ch];
            for (int i = 0; i < numSamples; ++i)
                o[i] = g * (d * o[i] + w * r[i]);
        }
    }
    else
    {
        // Samples are the outer loop because getNextValue() advances a gain by one step: all
        // channels must share that step, or a stereo glide would run at double speed and differ
        // between sides.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto d = dryGain.getNextValue();
            const auto w = wetGain.getNextValue();
            const auto g = outGain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] = g * (d * out[ch][i] + w * wet[ch][i]);
        }
    }

    // Last in the chain, so a higher output gain also drives the mix further over the threshold.
    compressor.process (bus.getArrayOfWritePointers(), numChannels, numSamples);
}

juce::AudioBuffer<float> makeImpulseResponse (double sampleRate, juce::Random& random)
{
    const auto length = (int) (irSeconds * sampleRate);
    juce::AudioBuffer<float> ir (2, length);
    ir.clear();

    // At 44.1 kHz this is 661 samples. The silence spares the convolver its direct taps and lets
    // its first partitions be 256 samples instead of 64, so a shorter pre-delay costs more
    // processing.
    const auto pre = (int) (preDelaySeconds * sampleRate);
    const auto rate = (float) sampleRate;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* out = ir.getWritePointer (ch);

        for (int j = 0; j < numEarlyTaps; ++j)
        {
            const auto p = pre + (int) (random.nextFloat() * earlySpreadSeconds * rate);
            if (p < length)
            {
                const auto a = (2.0f * random.nextFloat() - 1.0f) * earlyGain;
                // Added, since two taps can land on one sample. The level falls with the order of
                // drawing, not with time: 1 for the first tap, about 0.66 for the eighth and 0.21
                // for the last.
                out[p] += a * (float) ExactMath::pow (1.0 - j / (double) numEarlyTaps, earlyFalloff);
            }
        }

        float noise = 0.0f;
        for (int i = pre; i < length; ++i)
        {
            // Relative to the length, so the decay takes the same time at every rate; it ends near
            // 0.08, not at zero.
            const auto envelope = ExactMath::expf ((float) i * tailDecay / (float) length);
            // The two weights sum to 1, which keeps the filtered noise within -1 to 1.
            noise = tailPole * noise + (1.0f - tailPole) * (2.0f * random.nextFloat() - 1.0f);
            out[i] += envelope * noise * tailLevel;
        }
    }

    return ir;
}
