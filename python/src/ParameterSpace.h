// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** The instrument's parameters as a space a model can work in: every parameter's facts, and its
    mapping between plain values and the 0-to-1 values hosts automate. The mapping is the parameter
    objects' own (the ranges the layout gives the plug-in's parameters), not a formula written again,
    and it goes the way values go in the plug-in: a parameter object keeps the plain value of what it
    is given, reports that to hosts as a normalised value, and the parameter state, which the engine
    reads, turns the report back into a plain value. Each crossing rounds to a float, so a value can
    move by a unit in the last place on the way; the functions here move it the same way.

    Built on first use; immutable and safe to read from any thread after that.
*/
namespace ParameterSpace
{
struct Parameter
{
    juce::String id, name;
    juce::String unit; // "Hz", "s", "ct", or empty for a 0-to-1 amount
    float minimum, maximum;
    float defaultValue;      // the plain value a new instrument holds
    float defaultNormalised; // the normalised value hosts see on a new instrument
    bool logarithmic;        // plain = minimum * (maximum / minimum) ^ normalised; else linear
};

/** Every parameter, in the order hosts list them. */
const std::vector<Parameter>& parameters();

/** The normalised value hosts see once the instrument is given this plain value (by a patch, a
    state or a script), which is clamped into the range first, as the instrument clamps it. */
float toNormalised (size_t index, float plainValue);

/** The plain value the instrument holds, and renders with, once a host sets this normalised value
    (0 to 1). */
float fromNormalised (size_t index, float normalisedValue);
} // namespace ParameterSpace
