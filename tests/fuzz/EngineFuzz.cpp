// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the engine played by a fuzzer-chosen stream of MIDI events and parameter
// changes, in blocks of fuzzer-chosen sizes from 1 sample up to the prepared size, at one of three
// device set-ups. Every output sample must be finite and below a generous bound, and once every
// key and pedal is released each voice must be releasing or free; voices released with the
// shortest release must free themselves within that release.
//
// Preparing a processor generates a reverb response of several seconds, far too slow to repeat
// for every input, so the three processors are prepared once and brought back to a known state
// before each input: the processor's own reset() (every voice cut, pedals up, modulators, chorus,
// reverb and compressor cleared, its random sources restarted) and every parameter at its default.
// Each input then plays as it would on a new processor. The replay build checks that: it plays
// every input a second time on a new processor and requires the very same output.
//
// Listening to the whole release takes a fifth of a second of audio, some twenty times what the
// rest of an input plays, so while fuzzing only one input in 256 does, picked by a hash of all its
// bytes: a byte of its own to ask for it would be kept by the mutations of every input that
// asked, until most did. The replay build listens for every input.

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzTarget.h"
#include "engine/PluginProcessor.h"
#include "engine/voice/SurlaVoice.h"
#include "params/ParamTable.h"

#ifndef SURLA_FUZZ_REPLAY
#define SURLA_FUZZ_REPLAY 0 // set in the replay build
#endif

namespace
{
constexpr float sampleBound = 16.0f;

struct Setup
{
    double sampleRate;
    int preparedSize;
};
// 192 kHz is left to surla-soak: its five-second reverb makes every input there too slow to fuzz.
constexpr Setup setups[] { { 44100.0, 512 }, { 48000.0, 64 }, { 96000.0, 256 } };

struct Rig
{
    explicit Rig (const Setup& setup)
        : sampleRate (setup.sampleRate)
    {
        processor.setRandomSeed (1);
        processor.prepareToPlay (setup.sampleRate, setup.preparedSize);
        buffer.setSize (2, setup.preparedSize);
    }

    SurlaAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    double sampleRate;
    std::vector<float>* recording = nullptr; // every output sample, when set
};
std::vector<std::unique_ptr<Rig>>* rigs = nullptr;

void require (bool condition)
{
    if (! condition)
        std::abort();
}

void play (Rig& rig, juce::MidiBuffer& midi, int numSamples)
{
    juce::AudioBuffer<float> block (rig.buffer.getArrayOfWritePointers(), 2, numSamples);
    rig.processor.processBlock (block, midi);
    midi.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* samples = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            require (std::isfinite (samples[i]) && std::abs (samples[i]) < sampleBound);
        if (rig.recording != nullptr)
            rig.recording->insert (rig.recording->end(), samples, samples + numSamples);
    }
}

void releasePedals (juce::MidiBuffer& midi)
{
    for (int channel = 1; channel <= 16; ++channel)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 66, 0), 0);
    }
}

void toKnownState (Rig& rig)
{
    rig.processor.reset();
    for (auto* parameter : rig.processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

void setParameter (SurlaAudioProcessor& processor, FuzzedDataProvider& input)
{
    const auto& table = SurlaParam::table();
    const auto& row = table[input.ConsumeIntegralInRange<size_t> (0, table.size() - 1)];
    // Any value in range, both ends included.
    const auto normalised = (float) input.ConsumeIntegral<uint16_t>() / 65535.0f;
    processor.apvts.getParameter (row.id)->setValueNotifyingHost (normalised);
}

// FNV-1a over the input's bytes.
uint32_t hashOf (const uint8_t* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

size_t setupOf (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    return input.ConsumeIntegralInRange<size_t> (0, std::size (setups) - 1);
}

/** Plays one input on a rig in its known state, checking as it goes. */
void playInput (Rig& rig, const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    input.ConsumeIntegralInRange<size_t> (0, std::size (setups) - 1); // the set-up, chosen by the caller
    const auto listenToTheRelease = SURLA_FUZZ_REPLAY || hashOf (data, size) % 256 == 0;
    auto& processor = rig.processor;
    const auto preparedSize = rig.buffer.getNumSamples();

    juce::MidiBuffer midi;
    int blockSize = input.ConsumeIntegralInRange (1, preparedSize);
    int renderedBlocks = 0;

    while (input.remaining_bytes() > 0 && renderedBlocks < 32)
    {
        const auto channel = input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange (1, 16);
        const auto position = input.ConsumeIntegralInRange (0, blockSize - 1);
        const auto note = input.ConsumeIntegralInRange (0, 127);
        const auto value = input.ConsumeIntegralInRange (0, 127);

        switch (input.ConsumeIntegralInRange (0, 11))
        {
            case 0:
            case 1:
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) value), position);
                break;
            case 2:
                midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) value), position);
                break;
            case 3:
                midi.addEvent (juce::MidiMessage::aftertouchChange (channel, note, value), position);
                break;
            case 4:
                midi.addEvent (juce::MidiMessage::channelPressureChange (channel, value), position);
                break;
            case 5:
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, value), position);
                break;
            case 6:
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), position);
                break;
            case 7:
                midi.addEvent (
                    juce::MidiMessage::pitchWheel (channel, input.ConsumeIntegralInRange (0, 16383)),
                    position);
                break;
            case 8:
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, note % 128, value), position);
                break;
            case 9:
            case 10:
                setParameter (processor, input);
                break;
            default:
                play (rig, midi, blockSize);
                ++renderedBlocks;
                blockSize = input.ConsumeIntegralInRange (1, preparedSize);
                break;
        }
    }
    play (rig, midi, blockSize);

    // Everything lets go, with the shortest release; voices released earlier keep their own.
    std::vector<bool> releasedBefore;
    for (int i = 0; i < numVoices; ++i)
        releasedBefore.push_back (processor.getVoice (i).getStage() == SurlaVoice::release ||
                                  ! processor.getVoice (i).isVoiceActive());

    processor.apvts.getParameter ("r")->setValueNotifyingHost (0.0f);
    releasePedals (midi);
    for (int channel = 1; channel <= 16; ++channel)
        midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
    play (rig, midi, 1);

    for (int i = 0; i < numVoices; ++i)
        require (! processor.getVoice (i).isVoiceActive() || processor.getVoice (i).getStage() == SurlaVoice::release);

    if (! listenToTheRelease)
        return;

    // The shortest release falls by 1e-6 (its end) in 0.05 s / 3.5 * ln (1e6), about 0.2 s.
    const auto releaseSamples = (int) (0.25 * rig.sampleRate);
    for (int done = 0; done < releaseSamples; done += preparedSize)
        play (rig, midi, preparedSize);

    for (int i = 0; i < numVoices; ++i)
        require (releasedBefore[(size_t) i] || ! processor.getVoice (i).isVoiceActive());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: the run ends with exit(), and the processors' timers would otherwise be
    // torn down after the framework's own shutdown objects.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
    rigs = new std::vector<std::unique_ptr<Rig>>();
    for (const auto& setup : setups)
        rigs->push_back (std::make_unique<Rig> (setup));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto setup = setupOf (data, size);
    auto& rig = *(*rigs)[setup];
    toKnownState (rig);

#if SURLA_FUZZ_REPLAY
    // The same input on a new processor must give the same output, sample for sample: whatever
    // the kept processor played before, its reset left nothing of it behind.
    std::vector<float> kept, fresh;
    rig.recording = &kept;
    playInput (rig, data, size);
    rig.recording = nullptr;

    Rig newRig (setups[setup]);
    toKnownState (newRig);
    newRig.recording = &fresh;
    playInput (newRig, data, size);
    require (kept == fresh);
#else
    playInput (rig, data, size);
#endif
    return 0;
}
