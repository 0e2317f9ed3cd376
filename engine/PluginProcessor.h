// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/LiveMidiQueue.h"
#include "engine/effects/MasterEffects.h"
#include "engine/ParamRefs.h"
#include "engine/modulation/SharedLFOs.h"
#include "engine/voice/SurlaSynthesiser.h"

/** The instrument: parameters, eight voices, shared modulators and the master chain.

    The host (or the standalone holder) creates one and drives processBlock from its audio thread;
    the editor reads the live figures (takeOutputPeak, copyScope, getNumSoundingVoices) from the
    message thread.
*/
class SurlaAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kScopeSize = 512;

    SurlaAudioProcessor();
    ~SurlaAudioProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}

    /** Drops every sound: voices cut without a fade, pedals up, modulators, chorus, reverb and
        compressor cleared, the bus gains and live figures as after prepareToPlay. The parameters,
        the rate and the reverb's response stay. A seeded processor also restarts the voices'
        random sources, so it then plays exactly as a new one prepared the same way. No
        allocation; hosts call it from the audio thread or while audio is stopped.
    */
    void reset() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Surla"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 30.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Makes every random source reproducible: the voices' detune and noise, the impulse responses
        of later prepares and the patch randomizer. For offline renders and tests; a new processor
        is seeded randomly.
    */
    void setRandomSeed (juce::int64 seed);

    /** The exact mode: the whole output the same to the bit on every x86-64 and aarch64 processor,
        the reverb's transforms included, at a higher cost (the default output is the same
        everywhere but for the reverb, whose transforms are FFTW's, fastest on each processor).
        Takes effect at the next prepareToPlay. For offline renders, datasets and tests. */
    void setExactOutput (bool exact) noexcept { exactOutput = exact; }
    bool isExactOutput() const noexcept { return exactOutput; }

    /** How this processor computes, for the records of renders that must be checked elsewhere. */
    struct Arithmetic
    {
        juce::String voiceTarget; // the instruction set the voices render with ("AVX2", "NEON", ...)
        juce::String transform;   // the reverb's transforms: "fftw", or "portable" in the exact mode
        bool exact = false;
    };
    Arithmetic getArithmetic() const;

    /** Draws a random, playable patch from the processor's own generator and writes it, leaving
        `out` and `sub` as they are. Message thread (the editor's randomize button). */
    void randomizePatch();

    /** Length in samples of the impulse response the reverb currently runs. */
    int getReverbResponseLength() const { return masterEffects.getReverbResponseLength(); }

    /** The largest absolute output sample since the last call (0 after prepareToPlay and reset),
        and a fresh start for the next: a transient in any block between two reads shows. For the
        editor's timer; lock-free.
    */
    float takeOutputPeak() noexcept { return outputPeak.exchange (0.0f, std::memory_order_relaxed); }

    /** How many voices sound now (attack, decay, sustain or release): a momentary reading, safe
        from the message thread while the audio thread renders. */
    int getNumSoundingVoices() const noexcept;

    /** Voice `index`, 0 .. numVoices - 1, for readings (stage, note, captured values) from any
        thread. */
    const SurlaVoice& getVoice (int index) const noexcept { return synth.getLaneVoice (index); }

    /** The last kScopeSize output samples of each channel, as the scope rings hold them (storage
        order, the write position ignored). */
    struct Scope
    {
        float left[kScopeSize], right[kScopeSize];
    };

    /** A copy of the scope rings, taken under their lock; for the editor's timer. */
    Scope copyScope() const noexcept;

    /** Hands a block to the live figures, as processBlock does with each block it outputs: the
        peak is held until taken, the samples go into the scope rings. Audio thread; an editor's
        tests also show it figures of their choosing this way.
    */
    void publishLiveFigures (const juce::AudioBuffer<float>& block) noexcept;

    /** Plays what `queue` holds in each block, after the block's own MIDI, until another queue
        (or none) is set: the standalone application's inputs come this way, so that a late block
        loses none of them. The queue must stay alive while it is set. Any thread. */
    void setLiveMidi (LiveMidiQueue* queue) noexcept { liveMidi.store (queue, std::memory_order_release); }

    juce::AudioProcessorValueTreeState apvts;
    ParamRefs params;

private:
    void seedVoices() noexcept;
    void clearLiveFigures() noexcept;
    juce::MidiBuffer& withLiveMidi (juce::MidiBuffer& midi, int numSamples) noexcept;

    SharedLFOs lfos;
    SurlaSynthesiser synth { params, lfos };
    MasterEffects masterEffects { params };
    double currentSampleRate = 44100.0;

    juce::Random random; // the patch randomizer's
    bool seeded = false;
    bool exactOutput = false;
    juce::int64 seedBase = 0;
    juce::int64 prepareCount = 0;

    std::atomic<float> outputPeak { 0.0f }; // the largest block peak since takeOutputPeak()
    Scope scope {};
    int scopeWritePos = 0;
    juce::SpinLock scopeLock; // the only lock the audio thread takes, once per block

    std::atomic<LiveMidiQueue*> liveMidi { nullptr };
    juce::MidiBuffer liveBlock; // a block's MIDI with the live queue's, room made in prepareToPlay

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SurlaAudioProcessor)
};
