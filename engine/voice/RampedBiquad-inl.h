// SPDX-License-Identifier: AGPL-3.0-or-later
// The per-sample work of RampedBiquad on vectors of voice lanes, and its retargeting to the designs
// of FilterDesignBody.h, compiled once per instruction set. Include it after hwy/highway.h, inside
// a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_VOICE_RAMPED_BIQUAD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_VOICE_RAMPED_BIQUAD_INL_H_
#undef SURLA_ENGINE_VOICE_RAMPED_BIQUAD_INL_H_
#else
#define SURLA_ENGINE_VOICE_RAMPED_BIQUAD_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/simd/ExactMath-inl.h"
#include "engine/voice/Lanes-inl.h"
#include "engine/voice/RampedBiquad.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

namespace FilterDesign
{
#include "engine/voice/FilterDesignBody.h"
} // namespace FilterDesign

/** States that decay towards zero are flushed below this once a run, so that none lingers among
    the subnormal numbers (about -600 dB: far below any sound). */
constexpr double flushBelow = 1.0e-30;

/** RampedBiquad's lanes of one chunk in registers while a run of samples goes through them (made
    as a Held<RampedBiquadLanes<D>>); D is a tag of doubles.
*/
template <class D> struct RampedBiquadLanes
{
    using Tag = D;
    using State = RampedBiquad;
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;
    using Coefficients = FilterDesign::BiquadCoefficients<V>;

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
    }

    /** One sample through every lane's filter. The coefficients take their glide's step before
        the sample, so the last step of a glide lands with the sample it belongs to; a settled lane's
        steps are zero. */
    HWY_INLINE V process (V x)
    {
        b0 = hn::Add (b0, db0);
        b1 = hn::Add (b1, db1);
        b2 = hn::Add (b2, db2);
        a1 = hn::Add (a1, da1);
        a2 = hn::Add (a2, da2);

        const auto y = hn::Add (hn::Mul (b0, x), z1);
        z1 = hn::Sub (hn::Add (hn::Mul (b1, x), z2), hn::Mul (a1, y)); // b1 x + z2 - a1 y
        z2 = hn::Sub (hn::Mul (b2, x), hn::Mul (a2, y));               // b2 x - a2 y
        return y;
    }

    /** New coefficients for the lanes in `update`: a glide over RampedBiquad::rampLength samples
        where `glide` holds, otherwise taken at once with the state cleared. */
    HWY_INLINE void retarget (D d, M update, M glide, const Coefficients& c)
    {
        const auto perStep = hn::Set (d, 1.0 / RampedBiquad::rampLength); // a power of two: exact
        const auto gliding = hn::And (update, glide);
        const auto jumping = hn::AndNot (glide, update);
        const auto target = [&] (V& coefficient, V& step, V value)
        {
            step = hn::IfThenElse (gliding, hn::Mul (hn::Sub (value, coefficient), perStep),
                                   hn::IfThenZeroElse (jumping, step));
            coefficient = hn::IfThenElse (jumping, value, coefficient);
        };
        target (b0, db0, c.b0);
        target (b1, db1, c.b1);
        target (b2, db2, c.b2);
        target (a1, da1, c.a1);
        target (a2, da2, c.a2);
        z1 = hn::IfThenZeroElse (jumping, z1);
        z2 = hn::IfThenZeroElse (jumping, z2);
    }

    /** At the end of a run: lanes that have stopped sounding settle where they are (no update will
        end their glide), and states decayed to almost nothing become zero. */
    HWY_INLINE void endRun (D d, M stopped)
    {
        for (auto* step : { &db0, &db1, &db2, &da1, &da2 })
            *step = hn::IfThenZeroElse (stopped, *step);
        const auto tiny = hn::Set (d, flushBelow);
        z1 = hn::IfThenZeroElse (hn::Lt (hn::Abs (z1), tiny), z1);
        z2 = hn::IfThenZeroElse (hn::Lt (hn::Abs (z2), tiny), z2);
    }

    V b0, b1, b2, a1, a2, z1, z2, db0, db1, db2, da1, da2;
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
