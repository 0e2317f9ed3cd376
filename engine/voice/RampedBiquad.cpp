// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/voice/RampedBiquad.h"

// With b0 at 1 and every other array zero, each lane's output equals its input.
RampedBiquad::RampedBiquad()
{
    b0.fill (1.0);
}

void RampedBiquad::clearState (int lane) noexcept
{
    z1[lane] = z2[lane] = 0.0;
    db0[lane] = db1[lane] = db2[lane] = da1[lane] = da2[lane] = 0.0;
}
