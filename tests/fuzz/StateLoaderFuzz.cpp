// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the plug-in state loader. The first byte picks how the rest is used:
//
//   even  the bytes go to setStateInformation as they are (a damaged or foreign blob);
//   odd   the bytes are the text of a state document, wrapped in the framework's envelope first, so
//         mutations of the seed documents (wrong tags, huge, negative or non-numeric values,
//         duplicate ids, deep nesting) reach the document reader instead of dying at the magic
//         number.
//
// After every load each parameter holds a finite value inside its range, saving and loading the
// result again changes nothing, and the instrument still plays finite audio.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzTarget.h"
#include "engine/PluginProcessor.h"
#include "params/ParamTable.h"

namespace
{
SurlaAudioProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;

void require (bool condition)
{
    if (! condition)
        std::abort();
}

void resetToDefaults()
{
    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

std::vector<float> plainValues()
{
    std::vector<float> values;
    for (const auto& row : SurlaParam::table())
    {
        auto* parameter = processor->apvts.getParameter (row.id);
        require (parameter != nullptr);
        const auto normalised = parameter->getValue();
        require (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f);
        const auto plain = processor->apvts.getRawParameterValue (row.id)->load();
        require (std::isfinite (plain) && plain >= row.minValue && plain <= row.maxValue);
        values.push_back (plain);
    }
    return values;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: the run ends with exit(), and the processor's timer would otherwise be torn
    // down after the framework's own shutdown objects.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
    processor = new SurlaAudioProcessor();
    buffer = new juce::AudioBuffer<float> (2, 64);
    processor->setRandomSeed (1);
    processor->prepareToPlay (44100.0, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    resetToDefaults();

    const auto* body = data + 1;
    const auto bodySize = size - 1;
    if ((data[0] & 1) == 0)
    {
        processor->setStateInformation (body, (int) bodySize);
    }
    else
    {
        // magic, length, text, terminating zero: the framework's binary envelope
        juce::MemoryBlock blob;
        const juce::uint32 magic = 0x21324356;
        const auto length = (juce::uint32) bodySize;
        blob.append (&magic, 4);
        blob.append (&length, 4);
        blob.append (body, bodySize);
        blob.append ("", 1);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
    }

    const auto loaded = plainValues();

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    resetToDefaults();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    require (plainValues() == loaded);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    processor->processBlock (*buffer, midi);
    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            require (std::isfinite (buffer->getSample (ch, i)));

    midi.clear();
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    processor->processBlock (*buffer, midi);
    return 0;
}
