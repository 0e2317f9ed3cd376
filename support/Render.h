// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"

/** Render-and-measure helpers for tests and tools: play a MIDI score through a processor in blocks
    of a given size, and measure what comes out. They report nothing themselves: the caller judges
    the figures. Run on the calling thread, which plays the part of the audio thread.
*/
namespace test
{
/** A processor seeded for reproducible output and prepared; prepareToPlay builds the reverb's
    response in place, so the processor plays at once.
*/
std::unique_ptr<SurlaAudioProcessor> makeProcessor (double sampleRate, int blockSize, juce::int64 seed = 1);

/** Sample index of a time in seconds. */
int samples (double seconds, double sampleRate);

/** Plays the score (events at absolute sample positions) through the processor in blocks of
    blockSize samples (the last one may be shorter) and returns the whole output. afterBlock, if
    given, runs after each block with the block's first sample index and its output.
*/
juce::AudioBuffer<float>
render (SurlaAudioProcessor& processor, const juce::MidiBuffer& score, int numSamples, int blockSize,
        int numChannels = 2,
        const std::function<void (int, const juce::AudioBuffer<float>&)>& afterBlock = {});

/** Largest absolute sample of one channel in [start, end); end < 0 means to the end. */
float peak (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int end = -1);

/** Root mean square of one channel in [start, end); end < 0 means to the end. */
double rms (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int end = -1);

/** Largest difference between neighbouring samples of one channel in [start, end). */
float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int end = -1);

/** True when every sample of every channel is a finite number. */
bool allFinite (const juce::AudioBuffer<float>& buffer);

/** Frequency from the rising zero crossings of one channel in [start, end), with the crossing
    times interpolated between samples. For signals with one rising crossing per cycle.
*/
double zeroCrossingHz (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate, int start,
                       int end);

/** Interval from reference to hz in cents. */
double cents (double hz, double referenceHz);
} // namespace test
