// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <iterator>
#include <string_view>
#include <vector>

/** The one description of every parameter of the instrument.

    Everything that names a parameter walks this table: the parameter layout, the processor's cached
    value pointers, the state document, the presets, the randomizer and the editor pages. Adding a
    parameter is adding a row.
*/
namespace SurlaParam
{
/** How a parameter's value is shown; hertz and seconds rows also get a logarithmic range, the
    others a linear one. */
enum Format
{
    percent = 0,
    hertz = 1,
    seconds = 2,
    cents = 3,
    waveShape = 4
};

/** One row of the table. Strings are static literals; plain values are in the row's own units. */
struct Info
{
    const char* id;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    int format;          // a Format
    int page;            // 0 Oscillators, 1 Filter, 2 Envelope, 3 Master
    const char* section; // heading that begins at this row, or nullptr
    const char* hint;    // short lower-case description, or nullptr
};

/** All 31 rows, in host order. A constant: code that reads a parameter finds its row by identifier
    when it is compiled (see row()). */
// clang-format off
inline constexpr Info rows[] {
    // id          name             min     max       default  format     page section                 hint
    { "waveA",    "Wave A",        0.0f,   1.0f,     0.3f,    waveShape, 0, "Oscillator",           nullptr },
    { "widthA",   "Pulse Width A", 0.1f,   0.9f,     0.5f,    percent,   0, nullptr,                nullptr },
    { "levA",     "Level A",       0.0f,   1.0f,     0.85f,   percent,   0, nullptr,                nullptr },
    { "waveB",    "Wave B",        0.0f,   1.0f,     0.3f,    waveShape, 0, nullptr,                nullptr },
    { "widthB",   "Pulse Width B", 0.1f,   0.9f,     0.5f,    percent,   0, nullptr,                nullptr },
    { "levB",     "Level B",       0.0f,   1.0f,     0.7f,    percent,   0, nullptr,                nullptr },
    { "detB",     "Detune B",      0.0f,   30.0f,    7.0f,    cents,     0, nullptr,                nullptr },
    { "ring",     "Ring",          0.0f,   1.0f,     0.0f,    percent,   0, "Modulation",           nullptr },
    { "song",     "Song",          0.0f,   1.0f,     0.35f,   percent,   0, nullptr,                "delayed vib" },
    { "pwm",      "PWM",           0.0f,   1.0f,     0.2f,    percent,   0, nullptr,                "slow motion" },
    { "noise",    "Noise",         0.0f,   1.0f,     0.0f,    percent,   0, nullptr,                nullptr },
    { "surface",  "Surface",       20.0f,  2000.0f,  220.0f,  hertz,     1, "In series, per voice", "hi-pass cutoff" },
    { "depth",    "Lowpass",       60.0f,  10000.0f, 3800.0f, hertz,     1, nullptr,                "low-pass cutoff" },
    { "glint",    "Glint",         0.0f,   1.0f,     0.38f,   percent,   1, nullptr,                "resonances" },
    { "fA",       "Sweep attack",  0.004f, 2.0f,     0.05f,   seconds,   1, "Filter envelope",      nullptr },
    { "fD",       "Sweep decay",   0.03f,  3.0f,     0.35f,   seconds,   1, nullptr,                nullptr },
    { "hull",     "Hull",          0.0f,   1.0f,     0.3f,    percent,   1, "After the filter",     "add sine" },
    { "a",        "Attack",        0.004f, 3.0f,     0.06f,   seconds,   2, "VCA envelope",         nullptr },
    { "d",        "Decay",         0.03f,  3.0f,     0.4f,    seconds,   2, nullptr,                nullptr },
    { "s",        "Sustain",       0.0f,   1.0f,     0.7f,    percent,   2, nullptr,                nullptr },
    { "r",        "Release",       0.05f,  6.0f,     1.1f,    seconds,   2, nullptr,                nullptr },
    { "bloom",    "Bloom",         0.0f,   1.0f,     0.3f,    percent,   2, "Expression",           "after key" },
    { "track",    "Track",         0.0f,   1.0f,     0.5f,    percent,   2, nullptr,                "key track" },
    { "touch",    "Touch",         0.0f,   1.0f,     0.5f,    percent,   2, nullptr,                "vel mod" },
    { "flutter",  "Flutter",       0.0f,   1.0f,     0.0f,    percent,   3, nullptr,                "wow & flutter" },
    { "ensemble", "Ensemble",      0.0f,   1.0f,     0.4f,    percent,   3, nullptr,                "tri chorus" },
    { "wide",     "Wide",          0.0f,   1.0f,     0.75f,   percent,   3, nullptr,                "voice spread" },
    { "reverb",   "Reverb",        0.0f,   1.0f,     0.22f,   percent,   3, nullptr,                nullptr },
    { "bit",      "Bit",           0.0f,   1.0f,     0.0f,    percent,   3, nullptr,                "digital grain" },
    { "out",      "Output",        0.0f,   1.0f,     0.75f,   percent,   3, nullptr,                nullptr },
    // Last for hosts, but shown on the Filter page after "Hull".
    { "sub",      "Sub",           0.0f,   1.0f,     0.0f,    percent,   1, nullptr,                "octave-down sine body" },
};
// clang-format on

constexpr int numParams = (int) std::size (rows);

/** The index of the row with this identifier, or -1. Used where a constant is needed (a template
    argument, as in ParamRefs::load), the look-up happens when the program is compiled. */
constexpr int row (std::string_view id) noexcept
{
    for (int i = 0; i < numParams; ++i)
        if (std::string_view (rows[i].id) == id)
            return i;

    return -1;
}

/** The rows as a vector, in host order. Built on first use; immutable and safe to read from any
    thread. */
const std::vector<Info>& table();

/** The row with this identifier, or nullptr. */
const Info* find (const char* id);
} // namespace SurlaParam
