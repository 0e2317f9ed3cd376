#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"

/** Helpers for the engine tests: set parameters as a host would, play a MIDI score through a
    processor in blocks of a given size, and measure what comes out. Test thread only.
*/
namespace test
{
/** Plain parameter values by identifier, applied in order. */
using Settings = std::vector<std::pair<const char*, float>>;

/** A processor seeded for reproducible output and prepared; prepareToPlay builds the reverb's
    response in place, so the processor plays at once.
*/
std::unique_ptr<SurlaAudioProcessor> makeProcessor (double sampleRate, int blockSize, juce::int64 seed = 1);

/** Sets a parameter's plain value through its normalised range, as a host or the editor does. */
void set (juce::AudioProcessorValueTreeState& state, const char* id, float plainValue);
void set (juce::AudioProcessorValueTreeState& state, const Settings& settings);

/** A parameter's current plain value, read through the parameter object. */
float get (juce::AudioProcessorValueTreeState& state, const char* id);

/** Chorus and reverb off (the reverb's wet gain reaches 0 once its 50 ms glide has run). */
Settings effectsOff();

/** Only the sine at the note's pitch sounds: no oscillators, noise, sub, modulation or effects;
    the envelope holds its peak (sustain 1) and the level stays low enough to keep the output
    saturation and the bus compressor close to linear.
*/
Settings sineOnly();

/** Only oscillator A's saw sounds, through wide-open filters with no sweep, key or velocity
    tracking, with no modulation and no effects.
*/
Settings sawOnly();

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
