// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: live MIDI as the standalone application plays it. Messages as a MIDI input or
// the computer keyboard hands them over (one to three bytes, and longer ones, which the queue must
// refuse) go into a LiveMidiQueue that the processor takes from in every block. The queue's clock
// is the input's: it moves on by each block's length, by short gaps between messages and by stalls
// of over a second, as a busy machine holds the audio thread up.
//
// What the queue promises, checked on every input:
//   - a message of one to three bytes is taken unless the queue is full; a longer one never is,
//     and a full queue refuses without losing what it took;
//   - every message taken reaches a block, in the order it came, except note-ons that waited
//     longer than the queue's stale limit: the next block, or after a burst one of the blocks
//     right after it, at most maxPerBlock in each; each sits where it arrived, one block length
//     before the block's end, or at the block's first sample when it waited longer;
//   - the processor takes from the queue what the queue hands out;
//   - once the pedals are up, no voice holds a note whose key was let go, and once every key is
//     let go every voice is releasing or free.
//
// The processor takes from its queue inside processBlock, where the blocks it builds cannot be
// seen. A second queue is given the same messages and read at the same clock readings and block
// sizes; what it hands out is what the processor was handed. The notes the processor holds are
// checked against the keys that the messages handed out left down.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzTarget.h"
#include "engine/LiveMidiQueue.h"
#include "engine/PluginProcessor.h"
#include "engine/voice/SurlaVoice.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int preparedSize = 512;
constexpr int maxBlocks = 32;

// The queue's clock, which the input drives.
double clockMs = 0.0;
double readClock() noexcept
{
    return clockMs;
}

SurlaAudioProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;

void require (bool condition)
{
    if (! condition)
        std::abort();
}

struct Message
{
    std::vector<juce::uint8> bytes;
    double arrivedMs;
};

bool isNoteOn (const std::vector<juce::uint8>& m)
{
    return m.size() == 3 && (m[0] & 0xf0) == 0x90 && m[2] != 0;
}

bool isNoteOff (const std::vector<juce::uint8>& m)
{
    return m.size() == 3 && ((m[0] & 0xf0) == 0x80 || ((m[0] & 0xf0) == 0x90 && m[2] == 0));
}

bool isController (const std::vector<juce::uint8>& m, int number)
{
    return m.size() == 3 && (m[0] & 0xf0) == 0xb0 && m[1] == number;
}

/** One run of the queue and the processor, with what the checks know. */
class Session
{
public:
    Session()
        : live (&readClock)
        , twin (&readClock)
    {
        processor->setLiveMidi (&live);
    }

    ~Session() { processor->setLiveMidi (nullptr); }

    void push (std::vector<juce::uint8> bytes)
    {
        const juce::MidiMessage message (bytes.data(), (int) bytes.size());
        const auto taken = live.push (message, live.nowMs());
        require (twin.push (message, twin.nowMs()) == taken);

        if (bytes.size() > 3)
        {
            require (! taken);
            return;
        }
        // The queue holds one message less than its capacity.
        require (taken == ((int) waiting.size() < LiveMidiQueue::capacity - 1));
        if (taken)
            waiting.push_back ({ std::move (bytes), clockMs });
    }

    /** A block of numSamples, which ends at the clock's reading once its length has passed. */
    void playBlock (int numSamples)
    {
        clockMs += numSamples * 1000.0 / sampleRate;

        juce::MidiBuffer handedOut;
        twin.takeInto (handedOut, numSamples, sampleRate, twin.nowMs());
        checkHandedOut (handedOut, numSamples);

        juce::AudioBuffer<float> block (buffer->getArrayOfWritePointers(), 2, numSamples);
        juce::MidiBuffer hostMidi; // the standalone's host side brings none
        processor->processBlock (block, hostMidi);
        require (live.hasPending() == ! waiting.empty() && twin.hasPending() == ! waiting.empty());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                require (std::isfinite (block.getSample (ch, i)));
    }

    /** Every voice that is neither releasing nor free plays a key that is down. */
    /** Blocks of a sample until everything waiting has been handed over. */
    void playUntilTaken()
    {
        do
            playBlock (1);
        while (! waiting.empty());
    }

    void checkNoNoteHangs() const
    {
        for (int i = 0; i < numVoices; ++i)
        {
            const auto& voice = processor->getVoice (i);
            if (! voice.isVoiceActive() || voice.getStage() == SurlaVoice::release)
                continue;

            auto held = false;
            for (int channel = 1; channel <= 16; ++channel)
                held = held || (voice.isPlayingChannel (channel)
                                && keysDown.count ({ channel, voice.getCurrentlyPlayingNote() }) > 0);
            require (held);
        }
    }

    std::set<std::pair<int, int>> keysDown; // channel 1-16, note

private:
    void checkHandedOut (const juce::MidiBuffer& block, int numSamples)
    {
        const auto blockMs = numSamples * 1000.0 / sampleRate;
        auto metadata = block.begin();
        const auto handed = std::min ((int) waiting.size(), LiveMidiQueue::maxPerBlock);
        for (int k = 0; k < handed; ++k)
        {
            const auto& message = waiting[(size_t) k];
            const auto waitedMs = clockMs - message.arrivedMs;
            if (isNoteOn (message.bytes) && waitedMs > LiveMidiQueue::staleNoteOnMs)
                continue;

            require (metadata != block.end());
            const auto event = *metadata;
            require (event.numBytes == (int) message.bytes.size()
                     && std::equal (message.bytes.begin(), message.bytes.end(), event.data));
            require (event.samplePosition >= 0 && event.samplePosition < numSamples);
            if (waitedMs >= blockMs)
                require (event.samplePosition == 0);
            else
                require (std::abs (event.samplePosition - (blockMs - waitedMs) * sampleRate / 1000.0) <= 1.0);

            play (message.bytes);
            ++metadata;
        }
        require (metadata == block.end());
        waiting.erase (waiting.begin(), waiting.begin() + handed);
    }

    /** The keys a message leaves down, as the synthesiser reads it. */
    void play (const std::vector<juce::uint8>& m)
    {
        const auto channel = (m[0] & 0x0f) + 1;
        if (isNoteOn (m))
            keysDown.insert ({ channel, m[1] });
        else if (isNoteOff (m))
            keysDown.erase ({ channel, m[1] });
        else if (isController (m, 123) || isController (m, 120)) // all notes off, all sound off
            for (auto note = 0; note < 128; ++note)
                keysDown.erase ({ channel, note });
    }

    LiveMidiQueue live, twin;
    std::deque<Message> waiting;
};

/** A message as a MIDI input delivers it: a status byte and as many data bytes as it announces,
    or a short system-exclusive message. */
std::vector<juce::uint8> inputMessage (FuzzedDataProvider& input)
{
    const auto status = input.ConsumeIntegralInRange<int> (0x80, 0xff);
    std::vector<juce::uint8> bytes { (juce::uint8) status };
    if (status == 0xf0)
    {
        if (input.ConsumeBool())
            bytes.push_back (input.ConsumeIntegralInRange<juce::uint8> (0, 0x7f));
        bytes.push_back (0xf7);
        return bytes;
    }

    const auto size = status == 0xf7 ? 1 : juce::MidiMessage::getMessageLengthFromFirstByte ((juce::uint8) status);
    while ((int) bytes.size() < size)
        bytes.push_back (input.ConsumeIntegralInRange<juce::uint8> (0, 0x7f));
    return bytes;
}

/** A message of four bytes or more: system-exclusive, or any bytes at all. */
std::vector<juce::uint8> longMessage (FuzzedDataProvider& input)
{
    auto bytes = input.ConsumeBytes<juce::uint8> (input.ConsumeIntegralInRange<size_t> (4, 64));
    while (bytes.size() < 4)
        bytes.push_back (0xf7);
    if (input.ConsumeBool())
    {
        bytes.front() = 0xf0;
        bytes.back() = 0xf7;
    }
    return bytes;
}

void toKnownState()
{
    processor->reset();
    for (auto* parameter : processor->getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: the run ends with exit(), and the processor's timers would otherwise be
    // torn down after the framework's own shutdown objects.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
    processor = new SurlaAudioProcessor();
    processor->setRandomSeed (1);
    processor->prepareToPlay (sampleRate, preparedSize);
    buffer = new juce::AudioBuffer<float> (2, preparedSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    toKnownState();
    // Any reading of the clock to start from: the counter runs from the machine's start.
    clockMs = input.ConsumeIntegral<juce::uint32>() / 16.0;
    Session session;

    for (int blocks = 0; input.remaining_bytes() > 0 && blocks < maxBlocks;)
    {
        switch (input.ConsumeIntegralInRange (0, 9))
        {
            case 0:
            case 1:
            case 2:
                session.push (inputMessage (input));
                break;
            case 3:
                session.push (longMessage (input));
                break;
            case 4:
            {
                // A burst that can fill the queue: one message, over and over.
                const auto message = inputMessage (input);
                const auto count = input.ConsumeIntegralInRange (1, LiveMidiQueue::capacity + 8);
                for (int i = 0; i < count; ++i)
                    session.push (message);
                break;
            }
            case 5:
                clockMs += input.ConsumeIntegral<juce::uint16>() / 64.0; // up to a second between messages
                break;
            case 6:
                clockMs += LiveMidiQueue::staleNoteOnMs + input.ConsumeIntegral<juce::uint16>() / 16.0; // a stall
                break;
            default:
                session.playBlock (input.ConsumeIntegralInRange (1, preparedSize));
                ++blocks;
                break;
        }
    }
    // What is still waiting comes in the next blocks; a sample each is enough to hand it over.
    session.playUntilTaken();

    // The pedals come up: only keys still down may hold their voices.
    for (juce::uint8 channel = 0; channel < 16; ++channel)
        for (const int pedal : { 64, 66 })
            session.push ({ (juce::uint8) (0xb0 | channel), (juce::uint8) pedal, 0 });
    session.playUntilTaken();
    session.checkNoNoteHangs();

    // Every key is let go: every voice releases.
    const auto keysDown = session.keysDown;
    for (const auto& [channel, note] : keysDown)
        session.push ({ (juce::uint8) (0x80 | (channel - 1)), (juce::uint8) note, 0 });
    session.playUntilTaken();
    require (session.keysDown.empty());
    session.checkNoNoteHangs();
    return 0;
}
