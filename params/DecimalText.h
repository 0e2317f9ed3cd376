// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/** A decimal number at the start of a text, read the same in every locale: an optional sign, then
    digits with an optional point (or a point and digits), then an optional exponent. "inf", "nan",
    hexadecimal and a second sign are not numbers here. The standard library does the reading, so
    an exponent of any length cannot overflow. */
struct DecimalText
{
    const char* stop = nullptr; // just past the number; the start of the text when there is none
    double value = 0.0;
    bool outOfRange = false; // beyond a double's range: value is then infinity or zero, signed

    static DecimalText read (const char* begin, const char* end);

    bool hasNumber (const char* begin) const noexcept { return stop != begin; }
};
