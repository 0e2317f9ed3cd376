// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the plug-in state readers. The first byte picks the way in and how the rest is
// used:
//
//   bit 0 clear  the bytes as they are (a damaged or foreign blob, or bare document text);
//   bit 0 set    the bytes are the text of a state document, wrapped in the framework's envelope
//                first, so that mutations of the seed documents (wrong tags, huge, negative or
//                non-numeric values, duplicate ids, deep nesting) reach the document reader instead
//                of dying at the magic number;
//   bit 1 clear  as a host hands a state to the plug-in (setStateInformation);
//   bit 1 set    as a state file reaches surla-render and the Python module (StateDocument::read,
//                which also takes bare document text). The document then goes in both ways those
//                two load it: straight into the parameters, and enveloped again through
//                setStateInformation. Both must leave the same values.
//
// After every load that changed the state, each parameter holds a finite value inside its range,
// a save writes the values the engine plays, saving and loading the result again changes nothing,
// and the instrument plays finite audio.
//
// Each input starts from the same state: every parameter at its default and the parameter tree
// as a new processor has it (a document's unknown children and the letter case of its tag would
// otherwise be saved with the next input), and the processor's sound reset. Two checks are not
// repeated while fuzzing, because their outcome is already known, and the replay build repeats
// them for every input:
//   - a load that changed nothing (the parameter tree is still the very object it was before) leaves
//     the state whose round trip and audio were checked once at the start;
//   - the audio after a load is a function of the parameter values alone (reset() restarts every
//     random source of a seeded processor), so values already played are not played again.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "FuzzTarget.h"
#include "engine/PluginProcessor.h"
#include "offline/StateDocument.h"
#include "params/ParamTable.h"
#include "presets/PluginState.h"

#ifndef SURLA_FUZZ_REPLAY
#define SURLA_FUZZ_REPLAY 0 // set in the replay build
#endif

namespace
{
SurlaAudioProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
juce::ValueTree* newState = nullptr;  // the parameter tree of a new processor, never loaded into
juce::ValueTree* cleanState = nullptr; // the copy of it the processor holds between inputs
std::set<std::vector<juce::uint32>>* played = nullptr; // values as bits: -0 is not 0
constexpr size_t maxPlayed = 1 << 14;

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

void toCleanState()
{
    if (processor->apvts.state != *cleanState)
    {
        processor->apvts.replaceState (newState->createCopy());
        *cleanState = processor->apvts.state;
    }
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

juce::MemoryBlock envelope (const void* text, size_t size)
{
    // magic, length, text, terminating zero: the framework's binary envelope
    juce::MemoryBlock blob;
    const juce::uint32 magic = 0x21324356;
    const auto length = (juce::uint32) size;
    blob.append (&magic, 4);
    blob.append (&length, 4);
    blob.append (text, size);
    blob.append ("", 1);
    return blob;
}

/** The state read from a file as surla-render and the Python module read it; false when the file
    is refused, which must say why. */
bool loadAsAFile (const void* data, size_t size)
{
    std::unique_ptr<juce::XmlElement> document;
    const auto read = StateDocument::read (data, size, "input", processor->apvts, document);
    if (read.failed())
    {
        require (read.getErrorMessage().isNotEmpty());
        return false;
    }
    require (document != nullptr);

    // surla-render: the document straight into the parameters.
    SurlaState::loadDocument (processor->apvts, *document);
    const auto direct = plainValues();

    // The Python module: enveloped again, through the plug-in's own call, from the same start.
    toCleanState();
    resetToDefaults();
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*document, blob);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    require (plainValues() == direct);
    return true;
}

/** What a save writes for each parameter is the value the engine plays (with several children of
    one id, the last one's, which a load takes); saving and loading the state again changes nothing;
    then a note plays finite audio. */
void checkLoadedState (bool alwaysPlay)
{
    const auto loaded = plainValues();

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto document = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    require (document != nullptr);
    std::vector<const juce::XmlElement*> lastChild (loaded.size(), nullptr);
    for (const auto* child : document->getChildIterator())
        if (const auto* row = SurlaParam::find (child->getStringAttribute ("id").toRawUTF8()))
            lastChild[(size_t) (row - SurlaParam::table().data())] = child;
    for (size_t i = 0; i < loaded.size(); ++i)
        require (lastChild[i] != nullptr
                 && juce::exactlyEqual ((float) lastChild[i]->getDoubleAttribute ("value"), loaded[i]));

    resetToDefaults();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    require (plainValues() == loaded);

    std::vector<juce::uint32> bits (loaded.size());
    std::memcpy (bits.data(), loaded.data(), loaded.size() * sizeof (float));
    if (! alwaysPlay && ! played->insert (std::move (bits)).second)
        return;
    if (played->size() > maxPlayed)
        played->clear();

    processor->reset();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    processor->processBlock (*buffer, midi);
    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            require (std::isfinite (buffer->getSample (ch, i)));

    midi.clear();
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    processor->processBlock (*buffer, midi);
    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            require (std::isfinite (buffer->getSample (ch, i)));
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
    played = new std::set<std::vector<juce::uint32>>();
    processor->setRandomSeed (1);
    processor->prepareToPlay (44100.0, 64);

    newState = new juce::ValueTree (processor->apvts.copyState());
    cleanState = new juce::ValueTree();
    toCleanState();
    checkLoadedState (true);
    toCleanState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    toCleanState();
    const auto* body = data + 1;
    const auto bodySize = size - 1;
    auto blob = (data[0] & 1) == 0 ? juce::MemoryBlock (body, bodySize) : envelope (body, bodySize);

    if ((data[0] & 2) == 0)
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
    else if (! loadAsAFile (blob.getData(), blob.getSize()))
        return 0;

    if (processor->apvts.state == *cleanState && ! SURLA_FUZZ_REPLAY)
        return 0;

    checkLoadedState (SURLA_FUZZ_REPLAY);
    return 0;
}
