// SPDX-License-Identifier: AGPL-3.0-or-later
// The per-sample work of RampedBiquad on vectors of voice lanes, compiled once per instruction set.
// Include it after hwy/highway.h, inside a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_RAMPED_BIQUAD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_RAMPED_BIQUAD_INL_H_
#undef SURLA_ENGINE_RAMPED_BIQUAD_INL_H_
#else
#define SURLA_ENGINE_RAMPED_BIQUAD_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/Lanes-inl.h"
#include "engine/RampedBiquad.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** RampedBiquad's lanes lane0 ... lane0 + Lanes (d) - 1 held in registers while a run of samples
    goes through them; D is a tag of doubles.
*/
template <class D> struct RampedBiquadLanes
{
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;

    RampedBiquadLanes (D d, const RampedBiquad& f, size_t lane0)
        : b0 (hn::Load (d, f.b0.data() + lane0))
        , b1 (hn::Load (d, f.b1.data() + lane0))
        , b2 (hn::Load (d, f.b2.data() + lane0))
        , a1 (hn::Load (d, f.a1.data() + lane0))
        , a2 (hn::Load (d, f.a2.data() + lane0))
        , z1 (hn::Load (d, f.z1.data() + lane0))
        , z2 (hn::Load (d, f.z2.data() + lane0))
        , db0 (hn::Load (d, f.db0.data() + lane0))
        , db1 (hn::Load (d, f.db1.data() + lane0))
        , db2 (hn::Load (d, f.db2.data() + lane0))
        , da1 (hn::Load (d, f.da1.data() + lane0))
        , da2 (hn::Load (d, f.da2.data() + lane0))
        , rampCount (hn::Load (d, f.rampCount.data() + lane0))
    {
    }

    /** Writes the lanes in `chosen` back; the others keep what they held. */
    void store (D d, M chosen, RampedBiquad& f, size_t lane0) const
    {
        storeChosen (d, chosen, b0, f.b0.data() + lane0);
        storeChosen (d, chosen, b1, f.b1.data() + lane0);
        storeChosen (d, chosen, b2, f.b2.data() + lane0);
        storeChosen (d, chosen, a1, f.a1.data() + lane0);
        storeChosen (d, chosen, a2, f.a2.data() + lane0);
        storeChosen (d, chosen, z1, f.z1.data() + lane0);
        storeChosen (d, chosen, z2, f.z2.data() + lane0);
        storeChosen (d, chosen, db0, f.db0.data() + lane0);
        storeChosen (d, chosen, db1, f.db1.data() + lane0);
        storeChosen (d, chosen, db2, f.db2.data() + lane0);
        storeChosen (d, chosen, da1, f.da1.data() + lane0);
        storeChosen (d, chosen, da2, f.da2.data() + lane0);
        storeChosen (d, chosen, rampCount, f.rampCount.data() + lane0);
    }

    /** One sample through every lane's filter. A gliding lane takes its coefficient step before
        the sample, so the last step of a glide lands with the sample it belongs to. */
    HWY_INLINE V process (D d, V x)
    {
        const auto gliding = rampCount > hn::Zero (d);
        b0 = hn::IfThenElse (gliding, hn::Add (b0, db0), b0);
        b1 = hn::IfThenElse (gliding, hn::Add (b1, db1), b1);
        b2 = hn::IfThenElse (gliding, hn::Add (b2, db2), b2);
        a1 = hn::IfThenElse (gliding, hn::Add (a1, da1), a1);
        a2 = hn::IfThenElse (gliding, hn::Add (a2, da2), a2);
        rampCount = hn::IfThenElse (gliding, hn::Sub (rampCount, hn::Set (d, 1.0)), rampCount);

        const auto y = hn::MulAdd (b0, x, z1);
        z1 = hn::NegMulAdd (a1, y, hn::MulAdd (b1, x, z2)); // b1 x - a1 y + z2
        z2 = hn::NegMulAdd (a2, y, hn::Mul (b2, x));        // b2 x - a2 y
        return y;
    }

    /** New coefficients for the lanes in `update`: a glide over RampedBiquad::rampLength samples
        where `glide` holds, otherwise taken at once with the state cleared. */
    HWY_INLINE void retarget (D d, M update, M glide, V c0, V c1, V c2, V c3, V c4)
    {
        const auto steps = hn::Set (d, (double) RampedBiquad::rampLength);
        const auto perStep = hn::Set (d, 1.0 / RampedBiquad::rampLength); // a power of two: exact
        const auto gliding = hn::And (update, glide);
        const auto jumping = hn::AndNot (glide, update);

        db0 =
            hn::IfThenElse (gliding, hn::Mul (hn::Sub (c0, b0), perStep), hn::IfThenZeroElse (jumping, db0));
        db1 =
            hn::IfThenElse (gliding, hn::Mul (hn::Sub (c1, b1), perStep), hn::IfThenZeroElse (jumping, db1));
        db2 =
            hn::IfThenElse (gliding, hn::Mul (hn::Sub (c2, b2), perStep), hn::IfThenZeroElse (jumping, db2));
        da1 =
            hn::IfThenElse (gliding, hn::Mul (hn::Sub (c3, a1), perStep), hn::IfThenZeroElse (jumping, da1));
        da2 =
            hn::IfThenElse (gliding, hn::Mul (hn::Sub (c4, a2), perStep), hn::IfThenZeroElse (jumping, da2));
        rampCount = hn::IfThenElse (gliding, steps, hn::IfThenZeroElse (jumping, rampCount));

        b0 = hn::IfThenElse (jumping, c0, b0);
        b1 = hn::IfThenElse (jumping, c1, b1);
        b2 = hn::IfThenElse (jumping, c2, b2);
        a1 = hn::IfThenElse (jumping, c3, a1);
        a2 = hn::IfThenElse (jumping, c4, a2);
        z1 = hn::IfThenZeroElse (jumping, z1);
        z2 = hn::IfThenZeroElse (jumping, z2);
    }

    V b0, b1, b2, a1, a2, z1, z2, db0, db1, db2, da1, da2, rampCount;
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
