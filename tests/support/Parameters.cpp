// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

namespace test
{
// An unknown identifier records a fatal failure but returns from this function only, so nothing is
// set and the calling test runs on.
void set (juce::AudioProcessorValueTreeState& state, const char* id, float plainValue)
{
    auto* parameter = state.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Goes through the single setter for each pair, so an unknown identifier does not stop the later
// ones, and the last value wins when one is repeated.
void set (juce::AudioProcessorValueTreeState& state, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        set (state, id, value);
}

float get (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* parameter = state.getParameter (id);
    // ASSERT_NE needs a function that returns void, so this one records a non-fatal failure and
    // falls back to 0.
    EXPECT_NE (parameter, nullptr) << id;
    return parameter == nullptr ? 0.0f : parameter->convertFrom0to1 (parameter->getValue());
}

Settings effectsOff()
{
    return { { "ensemble", 0.0f }, { "reverb", 0.0f } };
}

// Parameters not listed keep their present values, so this set belongs on top of a known state.
Settings sineOnly()
{
    return {
        { "levA", 0.0f }, { "levB", 0.0f }, { "noise", 0.0f },   { "ring", 0.0f },     { "sub", 0.0f },
        { "hull", 0.2f }, { "song", 0.0f }, { "flutter", 0.0f }, { "pwm", 0.0f },      { "bloom", 0.0f },
        { "a", 0.004f },  { "s", 1.0f },    { "bit", 0.0f },     { "ensemble", 0.0f }, { "reverb", 0.0f }
    };
}

// waveA at 0 is the pure saw end of the oscillator's blend, which leaves the pulse silent.
Settings sawOnly()
{
    return { { "waveA", 0.0f },     { "levA", 1.0f },  { "levB", 0.0f },    { "noise", 0.0f },
             { "ring", 0.0f },      { "hull", 0.0f },  { "sub", 0.0f },     { "surface", 20.0f },
             { "depth", 10000.0f }, { "glint", 0.0f }, { "track", 0.0f },   { "touch", 0.0f },
             { "bloom", 0.0f },     { "song", 0.0f },  { "flutter", 0.0f }, { "pwm", 0.0f },
             { "a", 0.004f },       { "s", 1.0f },     { "bit", 0.0f },     { "ensemble", 0.0f },
             { "reverb", 0.0f } };
}
} // namespace test
