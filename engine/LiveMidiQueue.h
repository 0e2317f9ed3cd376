// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <array>

#include <juce_audio_basics/juce_audio_basics.h>

/** MIDI played live (a MIDI input, the computer keyboard) on its way to the next audio block.

    The framework's collector places what arrived since the last block into the next one, but when
    a block comes more than 32 block lengths late (an audio thread held up by a busy machine, a
    device that stalls) it drops the messages that arrived first, and after a second without a
    block it drops them as they come. A dropped note-off leaves its note sounding until the voice
    is stolen. This queue drops nothing that ends or shapes a sound: every message reaches the next
    block, in the order it came, or after a burst of more than maxPerBlock messages one of the
    blocks right after it. Only note-ons that waited longer than staleNoteOnMs are left out, so
    that a stalled device, once it runs again, does not play a burst of notes from the past; their
    note-offs, if they come, find nothing to end.

    Messages of up to three bytes are kept (the instrument answers no system-exclusive message).
    Producers (MIDI input threads, the message thread) take a spin lock among themselves; the audio
    thread takes none, and neither side allocates. */
class LiveMidiQueue
{
public:
    static constexpr int capacity = 4096;
    static constexpr double staleNoteOnMs = 1000.0;

    /** At most this many waiting messages go into one block. The framework's MIDI buffer looks
        for each new event's place from its start, so n events cost n * n / 2 steps: a full queue
        in one block took milliseconds of the audio thread, in the very block after a stall. */
    static constexpr int maxPerBlock = 256;

    /** A clock in milliseconds that only moves forward, callable from any thread. */
    using Clock = double (*)() noexcept;

    /** A queue on `clock`: the one clock that both the arrivals and the block ends are read on,
        by default the framework's high-resolution millisecond counter. */
    explicit LiveMidiQueue (Clock clockToUse = &juce::Time::getMillisecondCounterHiRes) noexcept
        : clock (clockToUse)
    {
    }

    /** The queue's clock now, in milliseconds: what producers pass to push, and the processor to
        takeInto as the end of its block. Any thread. */
    double nowMs() const noexcept { return clock(); }

    /** Queues a message that arrived at arrivedMs on the queue's clock (nowMs()); the message's
        own time stamp is not used (a MIDI input stamps with a 32-bit millisecond counter, which
        wraps after 49 days). Any thread but the audio thread. False, and nothing queued, for a
        message longer than three bytes or when the queue is full. */
    bool push (const juce::MidiMessage& message, double arrivedMs) noexcept;

    /** Whether messages wait; a cheap look for the audio thread. */
    bool hasPending() const noexcept { return fifo.getNumReady() > 0; }

    /** Audio thread: moves the waiting messages, up to maxPerBlock of them, oldest first, into
        `block`, a block of numSamples (at least 1) at sampleRate that ends at nowMs on the queue's
        clock. A message sits where it arrived, one block length before nowMs; one that waited
        longer sits at the first sample, in the order it came. */
    void takeInto (juce::MidiBuffer& block, int numSamples, double sampleRate, double nowMs) noexcept;

private:
    struct Event
    {
        double timeMs;
        juce::uint8 bytes[3];
        juce::uint8 size;
    };

    Clock clock;
    juce::AbstractFifo fifo { capacity };
    std::array<Event, capacity> events {};
    juce::SpinLock pushLock;
};
