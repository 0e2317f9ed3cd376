// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/LiveMidiQueue.h"

#include <algorithm>

// Carries short messages from several producers to the audio thread through a fixed ring. push()
// stores each with its arrival time, which takeInto() later turns into a sample position, so both
// times must come from the same clock. The lock serves producers only, as the fifo allows one
// writer and one reader at once.
bool LiveMidiQueue::push (const juce::MidiMessage& message, double arrivedMs) noexcept
{
    const auto size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return false;

    const juce::SpinLock::ScopedLockType lock (pushLock);
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 != 1)
        return false;

    auto& event = events[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
    event.timeMs = arrivedMs;
    event.size = (juce::uint8) size;
    std::copy_n (message.getRawData(), size, event.bytes);
    return true;
}

void LiveMidiQueue::takeInto (juce::MidiBuffer& block, int numSamples, double sampleRate,
                              double nowMs) noexcept
{
    jassert (numSamples > 0 && sampleRate > 0.0);
    const auto samplesPerMs = sampleRate * 0.001;
    const auto lastSample = numSamples - 1;

    const auto take = [&] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
        {
            const auto& event = events[(size_t) i];
            const auto waitedMs = nowMs - event.timeMs;
            // A note-on with velocity 0 means note-off, so it is kept however long it waited.
            const auto isNoteOn = (event.bytes[0] & 0xf0) == 0x90 && event.size == 3 && event.bytes[2] != 0;
            if (isNoteOn && waitedMs > staleNoteOnMs)
                continue;

            // At 48000 Hz and 480 samples, a message that waited 4 ms lands at 480 - 192 = 288;
            // one that waited 10 ms or more lands at 0, and one stamped at or after nowMs at 479.
            const auto position = (double) numSamples - waitedMs * samplesPerMs;
            block.addEvent (event.bytes, event.size,
                            position <= 0.0 ? 0 : juce::jmin (lastSample, (int) position));
        }
    };

    const auto scope = fifo.read (std::min (fifo.getNumReady(), maxPerBlock));
    take (scope.startIndex1, scope.blockSize1);
    take (scope.startIndex2, scope.blockSize2);
}
