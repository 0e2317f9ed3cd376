// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

/** The one description of every parameter of the instrument.

    Everything that names a parameter walks this table: the parameter layout, the processor's cached
    value pointers, the state document, the presets, the randomizer and the editor pages.
*/
namespace SurlaParam
{
/** How a parameter's value is shown; hertz and seconds rows also get a logarithmic range. */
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
    float skew;          // linear rows only, always 1
    int format;          // a Format
    int page;            // 0 Oscillators, 1 Filter, 2 Envelope, 3 Master
    const char* section; // heading that begins at this row, or nullptr
    const char* hint;    // short lower-case description, or nullptr
};

/** All 31 rows, in host order. Built on first use; immutable and safe to read from any thread. */
const std::vector<Info>& table();

/** The row with this identifier, or nullptr. */
const Info* find (const char* id);
} // namespace SurlaParam
