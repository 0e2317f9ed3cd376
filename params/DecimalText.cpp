// SPDX-License-Identifier: AGPL-3.0-or-later
#include "params/DecimalText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>

// Strips the sign, has std::from_chars read the magnitude and puts the sign back last; each early
// return leaves stop at begin, which hasNumber takes as no number.
DecimalText DecimalText::read (const char* begin, const char* end)
{
    DecimalText result;
    result.stop = begin;

    const auto* p = begin;
    const auto negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;

    // from_chars itself would accept a minus, "inf" or "nan", so a digit must come first, if need
    // be after a point: "--5" stops here.
    const auto* digit = p < end && *p == '.' ? p + 1 : p;
    if (digit >= end || ! std::isdigit ((unsigned char) *digit))
        return result;

    double magnitude = 0.0;
    const auto [stop, error] = std::from_chars (p, end, magnitude);
    if (stop == p)
        return result;

    if (error == std::errc::result_out_of_range)
    {
        // The sign of the exponent says which way, for any mantissa short enough to be typed.
        const auto* exponent = std::find_if (p, stop, [] (char c) { return c == 'e' || c == 'E'; });
        // "1e-999" becomes zero and "1e999" infinity; without an exponent, exponent equals stop
        // and the result is infinity.
        const auto tiny = exponent + 1 < stop && exponent[1] == '-';
        magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        result.outOfRange = true;
    }

    result.stop = stop;
    result.value = negative ? -magnitude : magnitude;
    return result;
}
