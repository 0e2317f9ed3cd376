// SPDX-License-Identifier: AGPL-3.0-or-later
// The per-sample work of RampedBiquad on vectors of voice lanes, and the design of its low- and
// high-pass coefficients, compiled once per instruction set. Include it after hwy/highway.h, inside
// a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_RAMPED_BIQUAD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_RAMPED_BIQUAD_INL_H_
#undef SURLA_ENGINE_RAMPED_BIQUAD_INL_H_
#else
#define SURLA_ENGINE_RAMPED_BIQUAD_INL_H_
#endif

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "engine/voice/Lanes-inl.h"
#include "engine/voice/RampedBiquad.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** RampedBiquad's lanes of one chunk in registers while a run of samples goes through them (made
    as a Held<RampedBiquadLanes<D>>); D is a tag of doubles.
*/
template <class D> struct RampedBiquadLanes
{
    using Tag = D;
    using State = RampedBiquad;
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;

    // Written out so that it is compiled for the target, as an implicit one is not: on NEON the
    // vector type has a constructor of its own, which only code compiled for the target may call.
    // Every register is a field, loaded when the stage is made.
    HWY_INLINE RampedBiquadLanes() {}

    template <class Fields> HWY_INLINE void fields (const Fields& f, RampedBiquad& s)
    {
        f.held (b0, s.b0);
        f.held (b1, s.b1);
        f.held (b2, s.b2);
        f.held (a1, s.a1);
        f.held (a2, s.a2);
        f.held (z1, s.z1);
        f.held (z2, s.z2);
        f.held (db0, s.db0);
        f.held (db1, s.db1);
        f.held (db2, s.db2);
        f.held (da1, s.da1);
        f.held (da2, s.da2);
        f.held (rampCount, s.rampCount);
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

    /** A cookbook low- or high-pass at `hz` with resonance `q` for the lanes in `update`, taken as
        retarget() takes coefficients. High- and low-pass share the poles and differ in the sign of
        cos w in the numerator; a0 is divided out. */
    HWY_INLINE void design (D d, M update, M glide, bool highPass, V hz, V q, double sampleRate)
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        const auto w = hn::Mul (hn::Set (d, twoPi / sampleRate), hz);
        const auto cosW = hn::Cos (d, w);
        const auto alpha = hn::Div (hn::Sin (d, w), hn::Mul (hn::Set (d, 2.0), q));
        const auto one = hn::Set (d, 1.0);
        const auto a0 = hn::Add (one, alpha);
        const auto edge = highPass ? hn::Add (one, cosW) : hn::Sub (one, cosW);
        const auto c0 = hn::Div (hn::Mul (edge, hn::Set (d, 0.5)), a0);
        const auto c1 = hn::Div (highPass ? hn::Neg (edge) : edge, a0);
        const auto c3 = hn::Div (hn::Mul (hn::Set (d, -2.0), cosW), a0);
        const auto c4 = hn::Div (hn::Sub (one, alpha), a0);
        retarget (d, update, glide, c0, c1, c0, c3, c4);
    }

    V b0, b1, b2, a1, a2, z1, z2, db0, db1, db2, da1, da2, rampCount;
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
