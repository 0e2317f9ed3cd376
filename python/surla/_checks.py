# SPDX-License-Identifier: AGPL-3.0-or-later
"""The checks of a script's numbers that the package's functions share: a whole number in a range,
and a number of seconds. A value of the wrong kind raises TypeError, one out of range ValueError,
each naming what the value was for."""

import math
import numbers
import operator


def whole(value, what, lowest, highest):
    """The value as an int, if it is a whole number (not a bool) from lowest to highest."""
    if isinstance(value, bool):
        raise TypeError("%s must be a whole number, not %r" % (what, value))
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be a whole number, not %r" % (what, value)) from None
    if not lowest <= number <= highest:
        raise ValueError("%s must be %d to %d, not %d" % (what, lowest, highest, number))
    return number


def seconds(value, what, above_zero=False):
    """The value as a float, if it is a finite number of seconds, 0 or more (or above 0)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number of seconds, not %r" % (what, value))
    number = float(value)
    if not math.isfinite(number) or number < 0 or (above_zero and number == 0):
        raise ValueError("%s must be a finite number of seconds%s, not %r"
                         % (what, " above 0" if above_zero else ", 0 or more", value))
    return number
