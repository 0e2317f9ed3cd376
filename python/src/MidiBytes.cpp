// SPDX-License-Identifier: AGPL-3.0-or-later
#include "MidiBytes.h"

namespace MidiBytes
{
namespace
{
// Checks that a byte string is exactly one MIDI message, from the outside in: not empty, a usable
// first byte, then either the system exclusive framing or the length and data bytes. Each check
// leans on those before it, so the first byte is read only once the size is known not to be zero.
// The text returned is a predicate, to which the caller adds the subject.
constexpr juce::uint8 statusBit = 0x80;
constexpr juce::uint8 sysExStart = 0xf0, sysExEnd = 0xf7, metaEvent = 0xff;

juce::String hex (juce::uint8 byte)
{
    return "0x" + juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
}

/** The index of the first byte from `from` on that has the status bit set, or `size`. */
size_t firstStatusByte (const juce::uint8* data, size_t from, size_t size)
{
    while (from < size && (data[from] & statusBit) == 0)
        ++from;
    return from;
}
} // namespace

juce::String problemWith (const juce::uint8* data, size_t size)
{
    if (size == 0)
        return "is empty";

    const auto status = data[0];
    if ((status & statusBit) == 0)
        return "does not start with a status byte (its first byte is " + hex (status) + ")";

    if (status == metaEvent)
        return "is a meta event (0xff), which only a MIDI file holds";

    if (status == sysExStart)
    {
        if (size < 2 || data[size - 1] != sysExEnd)
            return "is a system exclusive message that does not end with 0xf7";

        // The search stops before the closing 0xf7, so size - 1 means nothing was found. For f0 01
        // 90 f7 it returns 2 instead of 3, and 0x90 is reported.
        const auto inner = firstStatusByte (data, 1, size - 1);
        if (inner != size - 1)
            return "is a system exclusive message with the status byte " + hex (data[inner]) + " inside";

        return {};
    }

    const auto expected = (size_t) juce::MidiMessage::getMessageLengthFromFirstByte (status);
    if (size != expected)
        return "has " + juce::String ((int) size) + " bytes; a message starting with " + hex (status) +
               " has " + juce::String ((int) expected);

    const auto dataByte = firstStatusByte (data, 1, size);
    if (dataByte != size)
        return "has the byte " + hex (data[dataByte]) + " where a data byte (below 0x80) belongs";

    return {};
}
} // namespace MidiBytes
