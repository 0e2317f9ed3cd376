// SPDX-License-Identifier: AGPL-3.0-or-later
#include "params/ParamTable.h"

#include <cstring>

namespace SurlaParam
{
const std::vector<Info>& table()
{
    static const std::vector<Info> rows {
        // id          name             min     max       default skew  format     page section                 hint
        { "waveA",    "Wave A",        0.0f,   1.0f,     0.3f,   1.0f, waveShape, 0, "Oscillator",           nullptr },
        { "widthA",   "Pulse Width A", 0.1f,   0.9f,     0.5f,   1.0f, percent,   0, nullptr,                nullptr },
        { "levA",     "Level A",       0.0f,   1.0f,     0.85f,  1.0f, percent,   0, nullptr,                nullptr },
        { "waveB",    "Wave B",        0.0f,   1.0f,     0.3f,   1.0f, waveShape, 0, nullptr,                nullptr },
        { "widthB",   "Pulse Width B", 0.1f,   0.9f,     0.5f,   1.0f, percent,   0, nullptr,                nullptr },
        { "levB",     "Level B",       0.0f,   1.0f,     0.7f,   1.0f, percent,   0, nullptr,                nullptr },
        { "detB",     "Detune B",      0.0f,   30.0f,    7.0f,   1.0f, cents,     0, nullptr,                nullptr },
        { "ring",     "Ring",          0.0f,   1.0f,     0.0f,   1.0f, percent,   0, "Modulation",           nullptr },
        { "song",     "Song",          0.0f,   1.0f,     0.35f,  1.0f, percent,   0, nullptr,                "delayed vib" },
        { "pwm",      "PWM",           0.0f,   1.0f,     0.2f,   1.0f, percent,   0, nullptr,                "slow motion" },
        { "noise",    "Noise",         0.0f,   1.0f,     0.0f,   1.0f, percent,   0, nullptr,                nullptr },
        { "surface",  "Surface",       20.0f,  2000.0f,  220.0f, 1.0f, hertz,     1, "In series, per voice", "hi-pass cutoff" },
        { "depth",    "Lowpass",       60.0f,  10000.0f, 3800.0f,1.0f, hertz,     1, nullptr,                "low-pass cutoff" },
        { "glint",    "Glint",         0.0f,   1.0f,     0.38f,  1.0f, percent,   1, nullptr,                "resonances" },
        { "fA",       "Sweep attack",  0.004f, 2.0f,     0.05f,  1.0f, seconds,   1, "Filter envelope",      nullptr },
        { "fD",       "Sweep decay",   0.03f,  3.0f,     0.35f,  1.0f, seconds,   1, nullptr,                nullptr },
        { "hull",     "Hull",          0.0f,   1.0f,     0.3f,   1.0f, percent,   1, "After the filter",     "add sine" },
        { "a",        "Attack",        0.004f, 3.0f,     0.06f,  1.0f, seconds,   2, "VCA envelope",         nullptr },
        { "d",        "Decay",         0.03f,  3.0f,     0.4f,   1.0f, seconds,   2, nullptr,                nullptr },
        { "s",        "Sustain",       0.0f,   1.0f,     0.7f,   1.0f, percent,   2, nullptr,                nullptr },
        { "r",        "Release",       0.05f,  6.0f,     1.1f,   1.0f, seconds,   2, nullptr,                nullptr },
        { "bloom",    "Bloom",         0.0f,   1.0f,     0.3f,   1.0f, percent,   2, "Expression",           "after key" },
        { "track",    "Track",         0.0f,   1.0f,     0.5f,   1.0f, percent,   2, nullptr,                "key track" },
        { "touch",    "Touch",         0.0f,   1.0f,     0.5f,   1.0f, percent,   2, nullptr,                "vel mod" },
        { "flutter",  "Flutter",       0.0f,   1.0f,     0.0f,   1.0f, percent,   3, nullptr,                "wow & flutter" },
        { "ensemble", "Ensemble",      0.0f,   1.0f,     0.4f,   1.0f, percent,   3, nullptr,                "tri chorus" },
        { "wide",     "Wide",          0.0f,   1.0f,     0.75f,  1.0f, percent,   3, nullptr,                "voice spread" },
        { "reverb",   "Reverb",        0.0f,   1.0f,     0.22f,  1.0f, percent,   3, nullptr,                nullptr },
        { "bit",      "Bit",           0.0f,   1.0f,     0.0f,   1.0f, percent,   3, nullptr,                "digital grain" },
        { "out",      "Output",        0.0f,   1.0f,     0.75f,  1.0f, percent,   3, nullptr,                nullptr },
        // Last for hosts, but shown on the Filter page after "Hull".
        { "sub",      "Sub",           0.0f,   1.0f,     0.0f,   1.0f, percent,   1, nullptr,                "octave-down sine body" },
    };
    return rows;
}

const Info* find (const char* id)
{
    for (const auto& row : table())
        if (std::strcmp (row.id, id) == 0)
            return &row;

    return nullptr;
}
} // namespace SurlaParam
