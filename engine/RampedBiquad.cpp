// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/RampedBiquad.h"

RampedBiquad::RampedBiquad()
{
    // With b0 at 1 and the other coefficients at zero, a biquad passes its input unchanged.
    b0.fill (1.0);
}

void RampedBiquad::clearState (int lane) noexcept
{
    // Coefficients and step sizes are left alone; only the delay state and the glide count go.
    z1[lane] = z2[lane] = 0.0;
    rampCount[lane] = 0.0;
}

void RampedBiquad::setTarget (int lane, const double (&c)[5], bool glide) noexcept
{
    // Steps start from the coefficients as they stand now, so a new target during a glide carries
    // on without a jump, and z1 and z2 keep the signal running.
    if (glide)
    {
        db0[lane] = (c[0] - b0[lane]) / rampLength;
        db1[lane] = (c[1] - b1[lane]) / rampLength;
        db2[lane] = (c[2] - b2[lane]) / rampLength;
        da1[lane] = (c[3] - a1[lane]) / rampLength;
        da2[lane] = (c[4] - a2[lane]) / rampLength;
        rampCount[lane] = rampLength;
        return;
    }

    b0[lane] = c[0];
    b1[lane] = c[1];
    b2[lane] = c[2];
    a1[lane] = c[3];
    a2[lane] = c[4];
    z1[lane] = z2[lane] = 0.0;
    db0[lane] = db1[lane] = db2[lane] = da1[lane] = da2[lane] = 0.0;
    rampCount[lane] = 0.0;
}
