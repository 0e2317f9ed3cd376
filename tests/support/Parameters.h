// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** Parameters set and read as a host or the editor does, and the sets of plain values tests start
    from. An identifier that names no parameter fails the running test. Test thread only.
*/
namespace test
{
/** Plain parameter values by identifier, applied in order. */
using Settings = std::vector<std::pair<const char*, float>>;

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
} // namespace test
