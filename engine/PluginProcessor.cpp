// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/PluginProcessor.h"

#include <algorithm>

#include "engine/simd/ScopedIeeeArithmetic.h"
#include "engine/simd/SimdTargets.h"
#include "params/ParamLayout.h"
#include "presets/PluginState.h"
#include "presets/Randomizer.h"

static_assert (std::atomic<float>::is_always_lock_free, "the output peak crosses threads without a lock");

namespace
{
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

SurlaAudioProcessor::Arithmetic SurlaAudioProcessor::getArithmetic() const
{
    Arithmetic a;
    a.voiceTarget = SimdTargets::targetName (SimdTargets::chosenTarget (SurlaSimd::compiledTargets()));
    a.transform = exactOutput ? "portable" : "fftw";
    a.exact = exactOutput;
    return a;
}

void SurlaAudioProcessor::randomizePatch()
{
    SurlaPresets::randomize (apvts, random);
}

void SurlaAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;
    synth.prepare (sampleRate);
    lfos.prepare (samplesPerBlock);

    // A new response on every prepare, from a freshly seeded generator, in place before audio
    // starts.
    juce::Random responseRandom;
    if (seeded)
        responseRandom.setSeed (deriveSeed (seedBase, 1000 + prepareCount));
    ++prepareCount;
    masterEffects.prepare (sampleRate, samplesPerBlock, responseRandom, exactOutput);

    // Room for a full live queue, besides the few events a host block brings.
    liveBlock.ensureSize ((size_t) (2 * LiveMidiQueue::capacity) * 16);

    clearLiveFigures();
}

void SurlaAudioProcessor::reset()
{
    synth.reset();
    if (seeded)
        seedVoices();

    lfos.reset();
    masterEffects.reset();
    clearLiveFigures();
}

void SurlaAudioProcessor::clearLiveFigures() noexcept
{
    outputPeak.store (0.0f, std::memory_order_relaxed);
    const juce::SpinLock::ScopedLockType lock (scopeLock);
    scope = {};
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
    const juce::SpinLock::ScopedLockType lock (scopeLock);
    return scope;
}

bool SurlaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void SurlaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Plain IEEE arithmetic, subnormal numbers kept: the same results on every processor (see
    // ScopedIeeeArithmetic); the engine flushes its decaying states itself.
    const ScopedIeeeArithmetic ieee;
    const auto numSamples = buffer.getNumSamples();
    buffer.clear();

    lfos.process (numSamples, currentSampleRate, params.load<SurlaParam::row ("pwm")>()); // per block
    // The voices add into the bus.
    synth.renderNextBlock (buffer, withLiveMidi (midi, numSamples), 0, numSamples);

    if (numSamples == 0 || buffer.getNumChannels() == 0)
        return;

    masterEffects.process (buffer); // chorus, reverb, gains, compressor
    publishLiveFigures (buffer);
}

juce::MidiBuffer& SurlaAudioProcessor::withLiveMidi (juce::MidiBuffer& midi, int numSamples) noexcept
{
    auto* queue = liveMidi.load (std::memory_order_acquire);
    if (queue == nullptr || numSamples <= 0 || ! queue->hasPending())
        return midi;

    liveBlock.clear();
    liveBlock.addEvents (midi, 0, -1, 0);
    queue->takeInto (liveBlock, numSamples, currentSampleRate, queue->nowMs());
    return liveBlock;
}

void SurlaAudioProcessor::publishLiveFigures (const juce::AudioBuffer<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    const auto numChannels = block.getNumChannels();
    if (numSamples == 0 || numChannels == 0)
        return;

    // The peak is held until the editor takes it, so a block between two of its reads still shows.
    const auto blockPeak = block.getMagnitude (0, numSamples);
    auto held = outputPeak.load (std::memory_order_relaxed);
    while (blockPeak > held &&
           ! outputPeak.compare_exchange_weak (held, blockPeak, std::memory_order_relaxed))
    {
    }

    const auto* left = block.getReadPointer (0);
    const auto* right = block.getReadPointer (numChannels > 1 ? 1 : 0);
    const juce::SpinLock::ScopedLockType lock (scopeLock); // the only lock, once per block
    // The block's last kScopeSize samples go into the rings, in at most two runs each.
    const auto kept = juce::jmin (numSamples, kScopeSize);
    scopeWritePos = (scopeWritePos + numSamples - kept) % kScopeSize;
    for (int done = 0; done < kept;)
    {
        const auto run = juce::jmin (kept - done, kScopeSize - scopeWritePos);
        const auto from = (size_t) (numSamples - kept + done);
        std::copy_n (left + from, run, scope.left + scopeWritePos);
        std::copy_n (right + from, run, scope.right + scopeWritePos);
        scopeWritePos = (scopeWritePos + run) % kScopeSize;
        done += run;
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
