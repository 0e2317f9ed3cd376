#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "MidiInput.h"

/** The phrase that `surla-render --demo` plays: four bars at 120 beats a minute in A minor, a held
    chord, a melody over it and a low note from the second bar, so that a first listen shows the
    attack, the sustain, the release and the reverb without needing a MIDI file.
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

/** The note-ons and note-offs, time-stamped in seconds, in time order. */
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
} // namespace DemoPhrase
