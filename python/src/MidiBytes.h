// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Raw MIDI messages handed over by a script, checked before they reach the instrument: what a MIDI
    cable carries, one complete message at a time. Plain functions of their arguments.
*/
namespace MidiBytes
{
/** Why the bytes are not one complete MIDI message the instrument can receive, or an empty string
    when they are: a status byte first, then as many data bytes (each below 0x80) as the status
    asks for; a system exclusive message from 0xF0 to 0xF7. The file-only meta events (0xFF) are
    refused.
*/
juce::String problemWith (const juce::uint8* data, size_t size);
} // namespace MidiBytes
