// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

/** The WAV file being written, 24-bit or 32-bit floating point: a hidden temporary file beside the
    destination, renamed over it only by commit(). Destroyed without a commit, it deletes the temporary
    file and leaves any earlier file at the destination as it was. Main thread only.
*/
class PendingWav
{
public:
    /** What the files hold: stereo, as 24-bit integers or as 32-bit floating-point numbers. */
    static constexpr int numChannels = 2;
    static constexpr int integerBits = 24, floatBits = 32;

    explicit PendingWav (const juce::File& destination);

    /** Checks the destination and opens the temporary file beside it. */
    juce::Result open (double sampleRate, int bitsPerSample);

    /** Appends the audio, which has numChannels channels. */
    juce::Result write (const juce::AudioBuffer<float>& audio);

    /** Finishes the file and renames it over the destination. */
    juce::Result commit();

private:
    juce::Result failedWrite() const;

    juce::File target;
    juce::String name; // as the command line gave it
    std::unique_ptr<juce::TemporaryFile> temporary;
    juce::FileOutputStream* stream = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
