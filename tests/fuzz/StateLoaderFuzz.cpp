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
//                which also takes bare document text, then the document into the parameters).
//                An enveloped file is also what a host hands over: setStateInformation must load
//                the same values, or refuse it too.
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
// The sets of values already played, by a 64-bit hash of their bits, in a table made once: an
// allocation kept from one input to the next makes libFuzzer search the heap for a leak.
std::vector<juce::uint64>* played = nullptr;
size_t numPlayed = 0;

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

/** Whether these values (to the bit: -0 is not 0) were not played before; remembers them. */
bool firstTimePlayed (const std::vector<float>& values)
{
    juce::uint64 hash = 14695981039346656037ull; // FNV-1a over the values' bytes
    for (const auto value : values)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        for (int shift = 0; shift < 32; shift += 8)
            hash = (hash ^ ((bits >> shift) & 0xff)) * 1099511628211ull;
    }
    hash |= 1; // 0 marks an empty slot

    auto& table = *played;
    if (4 * numPlayed >= 3 * table.size())
    {
        std::fill (table.begin(), table.end(), 0);
        numPlayed = 0;
    }
    for (auto slot = (size_t) hash % table.size();; slot = (slot + 1) % table.size())
    {
        if (table[slot] == hash)
            return false;
        if (table[slot] == 0)
        {
            table[slot] = hash;
            ++numPlayed;
            return true;
        }
    }
}

bool isEnveloped (const void* data, size_t size)
{
    return size > 8 && juce::ByteOrder::littleEndianInt (data) == 0x21324356;
}

/** The state read from a file as surla-render and the Python module read it; false when the file
    is refused, which must say why. A file in the envelope is also what a host hands over, and the
    plug-in's own call must then load the same values, or refuse it too. */
bool loadAsAFile (const void* data, size_t size)
{
    std::unique_ptr<juce::XmlElement> document;
    const auto read = StateDocument::read (data, size, "input", processor->apvts, document);
    if (read.failed())
    {
        require (read.getErrorMessage().isNotEmpty());
        if (isEnveloped (data, size))
        {
            processor->setStateInformation (data, (int) size);
            require (processor->apvts.state == *cleanState);
        }
        return false;
    }
    require (document != nullptr);
    SurlaState::loadDocument (processor->apvts, *document);

    if (isEnveloped (data, size))
    {
        const auto asAFile = plainValues();
        toCleanState();
        resetToDefaults();
        processor->setStateInformation (data, (int) size);
        require (plainValues() == asAFile);
    }
    return true;
}

/** What a save writes for each parameter is the value the engine plays (with several children of
    one id, the last one's, which a load takes; a child without a value stands for the default);
    saving and loading the state again changes nothing;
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
    {
        // A child without a value stands for the parameter's default, on loading as on saving.
        require (lastChild[i] != nullptr);
        auto* parameter = processor->apvts.getParameter (SurlaParam::table()[i].id);
        const auto saidValue = lastChild[i]->hasAttribute ("value")
                                   ? (float) lastChild[i]->getDoubleAttribute ("value")
                                   : parameter->convertFrom0to1 (parameter->getDefaultValue());
        require (juce::exactlyEqual (saidValue, loaded[i]));
    }

    resetToDefaults();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    require (plainValues() == loaded);

    if (! alwaysPlay && ! firstTimePlayed (loaded))
        return;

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
    played = new std::vector<juce::uint64> (1 << 16, 0);
    processor->setRandomSeed (1);
    processor->prepareToPlay (44100.0, 64);

    newState = new juce::ValueTree (processor->apvts.copyState());
    cleanState = new juce::ValueTree();
    toCleanState();
    checkLoadedState (true);
    toCleanState();
    return 0;
}

namespace
{
void runInput (const uint8_t* data, size_t size)
{
    const auto* body = data + 1;
    const auto bodySize = size - 1;
    const auto blob = (data[0] & 1) == 0 ? juce::MemoryBlock (body, bodySize) : envelope (body, bodySize);

    if ((data[0] & 2) == 0)
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
    else if (! loadAsAFile (blob.getData(), blob.getSize()))
        return;

    if (processor->apvts.state == *cleanState && ! SURLA_FUZZ_REPLAY)
        return;

    checkLoadedState (SURLA_FUZZ_REPLAY);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    toCleanState();
    runInput (data, size);

    // The names an input brought (tags, attributes) stay in the framework's pool of strings until
    // it is cleared, and libFuzzer takes memory kept past an input for a leak to search the heap
    // for: the input's state goes, and its names with it.
    toCleanState();
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
