// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cmath>
#include <vector>

/** The 31 parameters as the instrument publishes them to hosts, written out here independently of
    the instrument's own table so that a change to what hosts see shows up as a failure: identifier,
    name, plain range and default, whether the range is logarithmic, and the value texts a host
    shows at the default and at both ends.
*/
namespace hosted
{
struct PublishedParameter
{
    const char* id;
    const char* name;
    float minValue, maxValue, defaultValue;
    bool logarithmic;
    const char* defaultText;
    const char* minText;
    const char* maxText;

    /** The host's normalised position of a plain value. */
    double normalised (double plain) const
    {
        if (logarithmic)
            return std::log (plain / minValue) / std::log ((double) maxValue / minValue);
        return (plain - minValue) / ((double) maxValue - minValue);
    }
};

inline const std::vector<PublishedParameter>& publishedParameters()
{
    static const std::vector<PublishedParameter> rows {
        // id        name             min     max      default  log    default     min          max
        { "waveA", "Wave A", 0.0f, 1.0f, 0.3f, false, "saw 40%", "saw 100%", "pulse 100%" },
        { "widthA", "Pulse Width A", 0.1f, 0.9f, 0.5f, false, "50%", "10%", "90%" },
        { "levA", "Level A", 0.0f, 1.0f, 0.85f, false, "85%", "0%", "100%" },
        { "waveB", "Wave B", 0.0f, 1.0f, 0.3f, false, "saw 40%", "saw 100%", "pulse 100%" },
        { "widthB", "Pulse Width B", 0.1f, 0.9f, 0.5f, false, "50%", "10%", "90%" },
        { "levB", "Level B", 0.0f, 1.0f, 0.7f, false, "70%", "0%", "100%" },
        { "detB", "Detune B", 0.0f, 30.0f, 7.0f, false, "7 ct", "0 ct", "30 ct" },
        { "ring", "Ring", 0.0f, 1.0f, 0.0f, false, "0%", "0%", "100%" },
        { "song", "Song", 0.0f, 1.0f, 0.35f, false, "35%", "0%", "100%" },
        { "pwm", "PWM", 0.0f, 1.0f, 0.2f, false, "20%", "0%", "100%" },
        { "noise", "Noise", 0.0f, 1.0f, 0.0f, false, "0%", "0%", "100%" },
        { "surface", "Surface", 20.0f, 2000.0f, 220.0f, true, "220 Hz", "20 Hz", "2.0 kHz" },
        { "depth", "Lowpass", 60.0f, 10000.0f, 3800.0f, true, "3.8 kHz", "60 Hz", "10.0 kHz" },
        { "glint", "Glint", 0.0f, 1.0f, 0.38f, false, "38%", "0%", "100%" },
        { "fA", "Sweep attack", 0.004f, 2.0f, 0.05f, true, "50 ms", "4 ms", "2.00 s" },
        { "fD", "Sweep decay", 0.03f, 3.0f, 0.35f, true, "350 ms", "30 ms", "3.00 s" },
        { "hull", "Hull", 0.0f, 1.0f, 0.3f, false, "30%", "0%", "100%" },
        { "a", "Attack", 0.004f, 3.0f, 0.06f, true, "60 ms", "4 ms", "3.00 s" },
        { "d", "Decay", 0.03f, 3.0f, 0.4f, true, "400 ms", "30 ms", "3.00 s" },
        { "s", "Sustain", 0.0f, 1.0f, 0.7f, false, "70%", "0%", "100%" },
        { "r", "Release", 0.05f, 6.0f, 1.1f, true, "1.10 s", "50 ms", "6.00 s" },
        { "bloom", "Bloom", 0.0f, 1.0f, 0.3f, false, "30%", "0%", "100%" },
        { "track", "Track", 0.0f, 1.0f, 0.5f, false, "50%", "0%", "100%" },
        { "touch", "Touch", 0.0f, 1.0f, 0.5f, false, "50%", "0%", "100%" },
        { "flutter", "Flutter", 0.0f, 1.0f, 0.0f, false, "0%", "0%", "100%" },
        { "ensemble", "Ensemble", 0.0f, 1.0f, 0.4f, false, "40%", "0%", "100%" },
        { "wide", "Wide", 0.0f, 1.0f, 0.75f, false, "75%", "0%", "100%" },
        { "reverb", "Reverb", 0.0f, 1.0f, 0.22f, false, "22%", "0%", "100%" },
        { "bit", "Bit", 0.0f, 1.0f, 0.0f, false, "0%", "0%", "100%" },
        { "out", "Output", 0.0f, 1.0f, 0.75f, false, "75%", "0%", "100%" },
        { "sub", "Sub", 0.0f, 1.0f, 0.0f, false, "0%", "0%", "100%" },
    };
    return rows;
}
} // namespace hosted
