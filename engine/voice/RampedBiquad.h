// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "engine/voice/Lanes.h"

/** Second-order filters in transposed direct form II, one per voice lane, whose coefficients glide
    linearly to each new design over the control interval, so that control-rate updates do not
    zipper.

    This class holds the lanes' coefficients, glides and state between blocks; the per-sample work
    and the designs run on all lanes at once in vector registers (engine/voice/RampedBiquad-inl.h,
    engine/voice/FilterDesignBody.h). Coefficients are normalised so that a0 = 1 and start as a
    pass-through. Audio thread only.

    Coefficients, glides and state are doubles: at high rates a cutoff of a few tens of hertz puts
    the poles within a few single-precision steps of z = 1, where float coefficients gliding
    between designs can leave the stable region.
*/
class RampedBiquad
{
public:
    static constexpr int rampLength = 32; // samples of a glide: the voices' control interval

    RampedBiquad();

    /** Silences a lane's state and stops its glide; the coefficients stay. */
    void clearState (int lane) noexcept;

    Lanes<double> b0, b1, b2, a1, a2;       // the coefficients now
    Lanes<double> z1, z2;                   // the state
    Lanes<double> db0, db1, db2, da1, da2;  // each coefficient's step per sample, 0 when settled
};
