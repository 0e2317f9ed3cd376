// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "engine/voice/Lanes.h"

/** Second-order filters in transposed direct form II, one per voice lane, whose coefficients glide
    linearly to new values over 32 samples, so that control-rate updates do not zipper.

    This class holds the lanes' coefficients, glides and state between blocks; the per-sample work
    and the design of new coefficients run on all lanes at once in vector registers
    (engine/voice/RampedBiquad-inl.h). Coefficients are normalised so that a0 = 1 and start as a
    pass-through. Audio thread only.

    Coefficients, glides and state are doubles: at high rates a cutoff of a few tens of hertz puts
    the poles within a few single-precision steps of z = 1, where float coefficients gliding
    between designs can leave the stable region.
*/
class RampedBiquad
{
public:
    static constexpr int rampLength = 32;

    RampedBiquad();

    /** Silences a lane's state and stops its glide; the coefficients stay. */
    void clearState (int lane) noexcept;

    Lanes<double> b0, b1, b2, a1, a2;
    Lanes<double> z1, z2;
    Lanes<double> db0, db1, db2, da1, da2;
    Lanes<double> rampCount; // samples of glide left, 0 when settled
};
