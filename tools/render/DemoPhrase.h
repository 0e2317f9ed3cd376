// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "offline/MidiInput.h"

/** The built-in phrases of surla-render, both at 120 beats a minute in A minor: the one `--demo`
    plays, and the shorter one `--bank` plays through each factory patch. They need no MIDI file.
*/
namespace DemoPhrase
{
constexpr double beatsPerMinute = 120.0;
constexpr int midiChannel = 1;

struct Note
{
    double startBeat;
    double lengthBeats;
    int noteNumber;
    int velocity;
};

/** The note-ons and note-offs of the notes, time-stamped in seconds, in time order. */
template <size_t numNotes> std::vector<juce::MidiMessage> toEvents (const Note (&notes)[numNotes])
{
    constexpr auto secondsPerBeat = 60.0 / beatsPerMinute;

    std::vector<juce::MidiMessage> events;
    for (const auto& note : notes)
    {
        const auto start = note.startBeat * secondsPerBeat;
        const auto end = (note.startBeat + note.lengthBeats) * secondsPerBeat;
        events.push_back (
            juce::MidiMessage::noteOn (midiChannel, note.noteNumber, (juce::uint8) note.velocity)
                .withTimeStamp (start));
        events.push_back (juce::MidiMessage::noteOff (midiChannel, note.noteNumber).withTimeStamp (end));
    }

    MidiInput::sortForPlayback (events);
    return events;
}

/** Four bars: a held chord, a melody over it and a low note from the second bar, so that a first
    listen shows the attack, the sustain, the release and the reverb.
*/
inline std::vector<juce::MidiMessage> events()
{
    static constexpr Note notes[] {
        // The held chord, A3 C4 E4, softer than the melody so that it sits under it.
        { 0.0, 16.0, 57, 64 },
        { 0.0, 16.0, 60, 60 },
        { 0.0, 16.0, 64, 60 },
        // The low note, A1, entering with the second bar.
        { 4.0, 12.0, 33, 90 },
        // The melody, E5 to A5 and back.
        { 1.0, 1.0, 76, 96 },
        { 2.0, 1.0, 79, 90 },
        { 3.0, 0.5, 81, 100 },
        { 3.5, 0.5, 79, 84 },
        { 4.0, 2.0, 76, 92 },
        { 6.0, 1.0, 74, 84 },
        { 7.0, 1.0, 72, 80 },
        { 8.0, 1.5, 74, 96 },
        { 9.5, 0.5, 76, 88 },
        { 10.0, 2.0, 79, 100 },
        { 12.0, 4.0, 76, 92 },
    };

    return toEvents (notes);
}

/** The audition phrase, 5.5 seconds: a chord alone, then a melody line alone, then a low note
    alone, so that each patch is heard in each register and its release between the parts.
*/
inline std::vector<juce::MidiMessage> auditionEvents()
{
    static constexpr Note notes[] {
        // The chord, A3 C4 E4, held for a bar so that slow attacks have time to swell.
        { 0.0, 4.0, 57, 80 },
        { 0.0, 4.0, 60, 76 },
        { 0.0, 4.0, 64, 76 },
        // The melody, E5 up to A5 and down to C5.
        { 4.0, 1.0, 76, 96 },
        { 5.0, 1.0, 79, 90 },
        { 6.0, 0.5, 81, 100 },
        { 6.5, 0.5, 79, 84 },
        { 7.0, 0.5, 76, 92 },
        { 7.5, 0.5, 72, 88 },
        // The low note, A1.
        { 8.0, 3.0, 33, 96 },
    };

    return toEvents (notes);
}
} // namespace DemoPhrase
