// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/PluginProcessor.h"

#include <algorithm>

#include "params/ParamLayout.h"
#include "presets/PluginState.h"

static_assert (std::atomic<float>::is_always_lock_free, "the output peak crosses threads without a lock");

namespace
{
constexpr double gainRampSeconds = 0.05;
constexpr float chorusAmount = 0.75f;
constexpr float compressorThresholdDb = -9.0f, compressorRatio = 12.0f;
constexpr float compressorAttackMs = 3.0f, compressorReleaseMs = 250.0f;

// Distinct, well-mixed seeds from one base (splitmix64).
juce::int64 deriveSeed (juce::int64 base, juce::int64 stream)
{
    auto z = (juce::uint64) base + 0x9e3779b97f4a7c15ULL * (juce::uint64) (stream + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return (juce::int64) (z ^ (z >> 31));
}
} // namespace

SurlaAudioProcessor::SurlaAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMS", SurlaParam::createLayout())
    , params (apvts)
{
}

SurlaAudioProcessor::~SurlaAudioProcessor() = default;

void SurlaAudioProcessor::setRandomSeed (juce::int64 seed)
{
    seeded = true;
    seedBase = seed;
    prepareCount = 0;
    random.setSeed (deriveSeed (seed, 0));
    seedVoices();
}

void SurlaAudioProcessor::seedVoices() noexcept
{
    for (int lane = 0; lane < numVoices; ++lane)
        synth.getLanes().setRandomSeed (lane, deriveSeed (seedBase, 1 + (juce::int64) lane));
}

void SurlaAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;
    synth.prepare (sampleRate);

    lfos.prepare (samplesPerBlock);
    chorus.prepare (sampleRate);

    // A new response on every prepare, from a freshly seeded generator, in place before audio
    // starts.
    juce::Random irRandom;
    if (seeded)
        irRandom.setSeed (deriveSeed (seedBase, 1000 + prepareCount));
    ++prepareCount;

    const auto response = makeImpulseResponse (sampleRate, irRandom);
    reverb.load (response);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), 2 };
    busCompressor.prepare (spec);
    busCompressor.setThreshold (compressorThresholdDb);
    busCompressor.setRatio (compressorRatio);
    busCompressor.setAttack (compressorAttackMs);
    busCompressor.setRelease (compressorReleaseMs);

    reverbBuffer.setSize (2, juce::jmax (1, samplesPerBlock));

    for (auto* gain : { &outGain, &dryGain, &wetGain })
        gain->reset (sampleRate, gainRampSeconds);

    clearLiveFigures();
}

void SurlaAudioProcessor::reset()
{
    synth.reset();
    if (seeded)
        seedVoices();

    lfos.reset();
    chorus.reset();
    reverb.reset();
    busCompressor.reset();
    outGain.setCurrentAndTargetValue (outGainStart);
    dryGain.setCurrentAndTargetValue (dryGainStart);
    wetGain.setCurrentAndTargetValue (wetGainStart);
    clearLiveFigures();
}

void SurlaAudioProcessor::clearLiveFigures() noexcept
{
    outputPeak.store (0.0f, std::memory_order_relaxed);
    const juce::SpinLock::ScopedLockType lock (scopeLock);
    std::fill (std::begin (scopeLeft), std::end (scopeLeft), 0.0f);
    std::fill (std::begin (scopeRight), std::end (scopeRight), 0.0f);
    scopeWritePos = 0;
}

int SurlaAudioProcessor::getNumSoundingVoices() const noexcept
{
    int sounding = 0;
    for (int lane = 0; lane < numVoices; ++lane)
        sounding += synth.getLaneVoice (lane).isVoiceActive() ? 1 : 0;
    return sounding;
}

SurlaAudioProcessor::Scope SurlaAudioProcessor::copyScope() const noexcept
{
    Scope scope;
    const juce::SpinLock::ScopedLockType lock (scopeLock);
    std::copy (std::begin (scopeLeft), std::end (scopeLeft), scope.left);
    std::copy (std::begin (scopeRight), std::end (scopeRight), scope.right);
    return scope;
}

bool SurlaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void SurlaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    buffer.clear();

    lfos.process (numSamples, currentSampleRate, params.load<SurlaParam::row ("pwm")>()); // per block
    synth.renderNextBlock (buffer, midi, 0, numSamples);

    if (numSamples == 0 || numChannels == 0)
        return;

    chorus.process (buffer, params.load<SurlaParam::row ("ensemble")>() * chorusAmount); // per block

    reverbBuffer.makeCopyOf (buffer, true);
    reverb.process (reverbBuffer.getArrayOfWritePointers(), juce::jmin (numChannels, 2), numSamples);

    const auto reverbAmount = params.load<SurlaParam::row ("reverb")>(); // per block
    const auto outAmount = params.load<SurlaParam::row ("out")>();       // per block
    dryGain.setTargetValue (juce::jmax (1.0f - 0.6f * reverbAmount, 0.4f));
    wetGain.setTargetValue (2.4f * reverbAmount);
    outGain.setTargetValue (0.6f * outAmount);

    auto* const* bus = buffer.getArrayOfWritePointers();
    const auto* const* wet = reverbBuffer.getArrayOfReadPointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto d = dryGain.getNextValue();
        const auto w = wetGain.getNextValue();
        const auto g = outGain.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
            bus[ch][i] = g * (d * bus[ch][i] + w * wet[ch][i]);
    }

    {
        juce::dsp::AudioBlock<float> block (buffer);
        busCompressor.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // The peak is held until the editor takes it, so a block between two of its reads still shows.
    const auto blockPeak = buffer.getMagnitude (0, numSamples);
    auto held = outputPeak.load (std::memory_order_relaxed);
    while (blockPeak > held &&
           ! outputPeak.compare_exchange_weak (held, blockPeak, std::memory_order_relaxed))
    {
    }

    const auto* scopeL = buffer.getReadPointer (0);
    const auto* scopeR = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
    const juce::SpinLock::ScopedLockType lock (scopeLock); // the only lock, once per block
    for (int i = 0; i < numSamples; ++i)
    {
        scopeLeft[scopeWritePos] = scopeL[i];
        scopeRight[scopeWritePos] = scopeR[i];
        scopeWritePos = (scopeWritePos + 1) % kScopeSize;
    }
}

void SurlaAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SurlaState::save (apvts, destData);
}

void SurlaAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    SurlaState::load (apvts, data, sizeInBytes);
}
