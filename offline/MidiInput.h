// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

/** The events an offline render plays: read from a Standard MIDI File, made up by a built-in phrase
    or handed over by a script. Plain functions of their arguments, called before the render starts
    on whichever thread prepares it.
*/
namespace MidiInput
{
/** Puts events in time order. At equal times note-offs go first, so that a key that ends where the
    same key begins again (in another track, say) sounds again instead of being cut; other events
    keep their order.
*/
inline void sortForPlayback (std::vector<juce::MidiMessage>& events)
{
    std::stable_sort (events.begin(), events.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b)
                      {
                          if (a.getTimeStamp() < b.getTimeStamp())
                              return true;

                          if (b.getTimeStamp() < a.getTimeStamp())
                              return false;

                          return a.isNoteOff() && ! b.isNoteOff();
                      });
}

/** The same for a file's bytes already open as a stream. */
inline juce::Result readStream (juce::InputStream& input, const juce::String& name,
                                std::vector<juce::MidiMessage>& events)
{
    juce::MidiFile midi;
    if (! midi.readFrom (input))
        return juce::Result::fail (name + " is not a Standard MIDI File");

    midi.convertTimestampTicksToSeconds();

    for (int track = 0; track < midi.getNumTracks(); ++track)
        for (const auto* holder : *midi.getTrack (track))
        {
            // Tempo, names and the end-of-track mark are the file's business, not the instrument's.
            if (holder->message.isMetaEvent())
                continue;

            if (! std::isfinite (holder->message.getTimeStamp()))
                return juce::Result::fail (name + " has a time format that gives no time in seconds");

            events.push_back (holder->message);
        }

    if (events.empty())
        return juce::Result::fail (name + " has no notes or other events to play");

    sortForPlayback (events);
    return juce::Result::ok();
}

/** Every event of every track that the instrument can receive, time-stamped in seconds by the
    file's tempo map, sorted for playback. name is how messages refer to the file.
*/
inline juce::Result readFile (const juce::File& file, const juce::String& name,
                              std::vector<juce::MidiMessage>& events)
{
    if (file.isDirectory())
        return juce::Result::fail ("cannot read " + name + ": it is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read " + name + ": no such file");

    juce::FileInputStream input (file);
    if (input.failedToOpen())
        return juce::Result::fail ("cannot read " + name + ": " + input.getStatus().getErrorMessage());

    return readStream (input, name, events);
}
} // namespace MidiInput
