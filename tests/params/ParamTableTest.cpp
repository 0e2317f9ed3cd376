// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "params/ParamTable.h"

namespace
{
using SurlaParam::Format;

// The expectations are written out as literals instead of being derived from SurlaParam::table(),
// so changing a range, a default or a position there fails the test until the same change is made
// here. Position counts: the first test pairs the rows by index, which is why "sub", although on
// page 1, stands after the page 3 rows.
struct Row
{
    const char* id;
    const char* name;
    float minValue, maxValue, defaultValue;
    int format, page;
    // Null where a row has no such text, as is the case for hint below; both are therefore
    // compared through text() and not passed to std::string directly.
    const char* section;
    const char* hint;
};

// The table as hosts, pages, presets and saved documents depend on it, row by row.
const Row expectedRows[] {
    { "waveA", "Wave A", 0.0f, 1.0f, 0.3f, Format::waveShape, 0, "Oscillator", nullptr },
    { "widthA", "Pulse Width A", 0.1f, 0.9f, 0.5f, Format::percent, 0, nullptr, nullptr },
    { "levA", "Level A", 0.0f, 1.0f, 0.85f, Format::percent, 0, nullptr, nullptr },
    { "waveB", "Wave B", 0.0f, 1.0f, 0.3f, Format::waveShape, 0, nullptr, nullptr },
    { "widthB", "Pulse Width B", 0.1f, 0.9f, 0.5f, Format::percent, 0, nullptr, nullptr },
    { "levB", "Level B", 0.0f, 1.0f, 0.7f, Format::percent, 0, nullptr, nullptr },
    { "detB", "Detune B", 0.0f, 30.0f, 7.0f, Format::cents, 0, nullptr, nullptr },
    { "ring", "Ring", 0.0f, 1.0f, 0.0f, Format::percent, 0, "Modulation", nullptr },
    { "song", "Song", 0.0f, 1.0f, 0.35f, Format::percent, 0, nullptr, "delayed vib" },
    { "pwm", "PWM", 0.0f, 1.0f, 0.2f, Format::percent, 0, nullptr, "slow motion" },
    { "noise", "Noise", 0.0f, 1.0f, 0.0f, Format::percent, 0, nullptr, nullptr },
    { "surface", "Surface", 20.0f, 2000.0f, 220.0f, Format::hertz, 1, "In series, per voice",
      "hi-pass cutoff" },
    { "depth", "Lowpass", 60.0f, 10000.0f, 3800.0f, Format::hertz, 1, nullptr, "low-pass cutoff" },
    { "glint", "Glint", 0.0f, 1.0f, 0.38f, Format::percent, 1, nullptr, "resonances" },
    { "fA", "Sweep attack", 0.004f, 2.0f, 0.05f, Format::seconds, 1, "Filter envelope", nullptr },
    { "fD", "Sweep decay", 0.03f, 3.0f, 0.35f, Format::seconds, 1, nullptr, nullptr },
    { "hull", "Hull", 0.0f, 1.0f, 0.3f, Format::percent, 1, "After the filter", "add sine" },
    { "a", "Attack", 0.004f, 3.0f, 0.06f, Format::seconds, 2, "VCA envelope", nullptr },
    { "d", "Decay", 0.03f, 3.0f, 0.4f, Format::seconds, 2, nullptr, nullptr },
    { "s", "Sustain", 0.0f, 1.0f, 0.7f, Format::percent, 2, nullptr, nullptr },
    { "r", "Release", 0.05f, 6.0f, 1.1f, Format::seconds, 2, nullptr, nullptr },
    { "bloom", "Bloom", 0.0f, 1.0f, 0.3f, Format::percent, 2, "Expression", "after key" },
    { "track", "Track", 0.0f, 1.0f, 0.5f, Format::percent, 2, nullptr, "key track" },
    { "touch", "Touch", 0.0f, 1.0f, 0.5f, Format::percent, 2, nullptr, "vel mod" },
    { "flutter", "Flutter", 0.0f, 1.0f, 0.0f, Format::percent, 3, nullptr, "wow & flutter" },
    { "ensemble", "Ensemble", 0.0f, 1.0f, 0.4f, Format::percent, 3, nullptr, "tri chorus" },
    { "wide", "Wide", 0.0f, 1.0f, 0.75f, Format::percent, 3, nullptr, "voice spread" },
    { "reverb", "Reverb", 0.0f, 1.0f, 0.22f, Format::percent, 3, nullptr, nullptr },
    { "bit", "Bit", 0.0f, 1.0f, 0.0f, Format::percent, 3, nullptr, "digital grain" },
    { "out", "Output", 0.0f, 1.0f, 0.75f, Format::percent, 3, nullptr, nullptr },
    { "sub", "Sub", 0.0f, 1.0f, 0.0f, Format::percent, 1, nullptr, "octave-down sine body" },
};

// Building a std::string from a null pointer is undefined, so null becomes a printable word first.
// A text missing on one side only then shows as an ordinary mismatch.
std::string text (const char* s)
{
    return s == nullptr ? "(none)" : s;
}
} // namespace

TEST (ParamTable, ListsEveryParameterInHostOrderWithItsRangeDefaultFormatAndPage)
{
    const auto& rows = SurlaParam::table();
    // This has to stop the test, not just record a failure: the loop runs to rows.size() and would
    // read past the end of expectedRows if the table were longer.
    ASSERT_EQ (rows.size(), std::size (expectedRows));

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto& expected = expectedRows[i];
        // The label comes from the expected side, so a failure still names the intended row when
        // the table's own id is the thing that is wrong.
        SCOPED_TRACE (expected.id);

        // Compares the characters; EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ (row.id, expected.id);
        EXPECT_STREQ (row.name, expected.name);
        // No tolerance for the three numbers: each literal here must round to the very float the
        // table holds.
        EXPECT_EQ (row.minValue, expected.minValue);
        EXPECT_EQ (row.maxValue, expected.maxValue);
        EXPECT_EQ (row.defaultValue, expected.defaultValue);
        EXPECT_EQ (row.format, expected.format);
        EXPECT_EQ (row.page, expected.page);
        EXPECT_EQ (text (row.section), text (expected.section));
        EXPECT_EQ (text (row.hint), text (expected.hint));
    }
}

TEST (ParamTable, RowsHaveDistinctIdsAndValidRanges)
{
    std::set<std::string> ids;

    for (const auto& row : SurlaParam::table())
    {
        SCOPED_TRACE (row.id);
        // The set holds std::string, so equal ids stored at different addresses still collide, and
        // insert then returns false in second.
        EXPECT_TRUE (ids.insert (row.id).second) << "duplicate identifier";
        // Strict, so a range of zero width fails, whereas a default may sit on either end, as
        // "ring" does with 0 in 0 to 1.
        EXPECT_LT (row.minValue, row.maxValue);
        EXPECT_GE (row.defaultValue, row.minValue);
        EXPECT_LE (row.defaultValue, row.maxValue);

        if (row.format == Format::hertz || row.format == Format::seconds)
        {
            EXPECT_GT (row.minValue, 0.0f) << "a logarithmic range needs a positive lower bound";
        }
    }
}

TEST (ParamTable, FindAndRowGiveTheRowWithThatExactIdentifierOrNothing)
{
    // Bound by reference because the loop compares addresses: the elements of a copy would never
    // be the ones find() points to.
    const auto& table = SurlaParam::table();
    for (size_t i = 0; i < table.size(); ++i)
    {
        // Expects a pointer to the table's own element, so this also proves that find() and row()
        // agree on the position.
        EXPECT_EQ (SurlaParam::find (table[i].id), &table[i]) << table[i].id;
        EXPECT_EQ (SurlaParam::row (table[i].id), (int) i) << table[i].id;
    }

    // Mostly near misses: "Depth" differs from "depth" only in case and "sub " only by a trailing
    // blank, so a lookup that folds case, trims or matches prefixes fails here.
    for (const auto* unknown : { "", "Depth", "waveC", "sub ", "PARAMS" })
    {
        // The quotes in the message make a trailing blank visible.
        EXPECT_EQ (SurlaParam::find (unknown), nullptr) << '"' << unknown << '"';
        EXPECT_EQ (SurlaParam::row (unknown), -1) << '"' << unknown << '"';
    }

    // The engine's reads look their rows up when it is compiled.
    static_assert (SurlaParam::row ("waveA") == 0 && SurlaParam::row ("sub") == SurlaParam::numParams - 1);
}
