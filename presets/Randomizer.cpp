// SPDX-License-Identifier: AGPL-3.0-or-later
#include "presets/Randomizer.h"

#include <cmath>

#include "maths/ExactMath.h"

namespace SurlaPresets
{
// Maps successive uniform floats from one generator onto a fixed range per parameter, then hands
// the finished patch to the shared preset writer. The generator is the only state, and how far it
// advances depends on the draws: a switch that comes out on uses one float more, which shifts
// every later parameter. Reordering, adding or removing a line therefore changes the patch a given
// seed yields.
Preset drawRandom (juce::Random& random)
{
    // The draws happen in this exact order, so a seed always gives the same patch. Spans are float
    // constants; "on" switches take a second draw only when they come out on.
    const auto u = [&random] { return random.nextFloat(); };
    const auto between = [&u] (float lo, float span) { return lo + span * u(); };
    // Spreads the draw evenly over ratios instead of differences: depth runs from 200 to 200 * 40
    // = 8000, and a draw of 0.5 lands near 1265, not at 4100.
    const auto logBetween = [&u] (float lo, float ratio) { return lo * ExactMath::powf (ratio, u()); };
    const auto sometimes = [&u, &between] (float offChance, float lo, float span)
    { return u() < offChance ? 0.0f : between (lo, span); };

    Preset p;
    p["waveA"] = u();
    p["widthA"] = between (0.15f, 0.7f);
    p["levA"] = between (0.55f, 0.4f);
    p["waveB"] = u();
    p["widthB"] = between (0.15f, 0.7f);
    p["levB"] = between (0.2f, 0.7f);
    p["detB"] = 18.0f * u();
    p["ring"] = sometimes (0.6f, 0.2f, 0.8f);
    p["song"] = 0.7f * u();
    p["pwm"] = 0.7f * u();
    p["noise"] = sometimes (0.7f, 0.05f, 0.25f);
    p["surface"] = between (20.0f, 880.0f);
    p["depth"] = logBetween (200.0f, 40.0f);
    p["glint"] = 0.8f * u();
    p["hull"] = 0.9f * u();
    p["fA"] = logBetween (0.004f, 250.0f);
    p["fD"] = logBetween (0.05f, 40.0f);
    p["track"] = between (0.2f, 0.6f);
    p["touch"] = between (0.2f, 0.6f);
    p["a"] = logBetween (0.004f, 300.0f);
    p["d"] = between (0.1f, 1.4f);
    p["s"] = between (0.3f, 0.6f);
    p["r"] = logBetween (0.1f, 40.0f);
    p["bloom"] = u();
    p["ensemble"] = between (0.2f, 0.8f);
    p["wide"] = between (0.3f, 0.7f);
    p["reverb"] = between (0.1f, 0.6f);
    p["bit"] = sometimes (0.5f, 0.1f, 0.4f);
    p["flutter"] = sometimes (0.4f, 0.1f, 0.4f);
    return p;
}

void randomize (juce::AudioProcessorValueTreeState& state, juce::Random& random)
{
    write (state, drawRandom (random));
}
} // namespace SurlaPresets
