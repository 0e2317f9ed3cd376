// SPDX-License-Identifier: AGPL-3.0-or-later
// The engine's elementary functions on vectors of doubles (ExactMathBody.h), compiled once per
// instruction set: the same bits in every lane as ExactMath.h gives for plain doubles, on every
// processor. Include it after hwy/highway.h, inside a translation unit that is re-included for
// each target.

#if defined(SURLA_ENGINE_SIMD_EXACT_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_SIMD_EXACT_MATH_INL_H_
#undef SURLA_ENGINE_SIMD_EXACT_MATH_INL_H_
#else
#define SURLA_ENGINE_SIMD_EXACT_MATH_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

namespace ExactMath
{
/** The vector policy of ExactMathBody.h over a tag of doubles D. */
template <class D> struct Lanes
{
    using V = hn::Vec<D>;
    static HWY_INLINE V add (V a, V b) { return hn::Add (a, b); }
    static HWY_INLINE V sub (V a, V b) { return hn::Sub (a, b); }
    static HWY_INLINE V mul (V a, V b) { return hn::Mul (a, b); }
    static HWY_INLINE V div (V a, V b) { return hn::Div (a, b); }
    static HWY_INLINE V splat (double c) { return hn::Set (D(), c); }
    static HWY_INLINE V floor (V x) { return hn::Floor (x); }
    static HWY_INLINE V sqrt (V x) { return hn::Sqrt (x); }
    static HWY_INLINE V abs (V x) { return hn::Abs (x); }
    static HWY_INLINE V min (V a, V b) { return hn::Min (a, b); }
    static HWY_INLINE V max (V a, V b) { return hn::Max (a, b); }
    static HWY_INLINE hn::Mask<D> less (V a, V b) { return hn::Lt (a, b); }
    static HWY_INLINE V select (hn::Mask<D> yes, V a, V b) { return hn::IfThenElse (yes, a, b); }

    /** x 2^k, with 2^k made from its bits: exact while x 2^k is normal. */
    static HWY_INLINE V scale (V x, V k)
    {
        const hn::RebindToSigned<D> di;
        const auto bits = hn::ShiftLeft<52> (hn::Add (hn::ConvertTo (di, k), hn::Set (di, 1023)));
        return hn::Mul (x, hn::BitCast (D(), bits));
    }

    /** The mantissa in 1/2 .. 1 and the exponent of a positive normal x, from its bits. */
    static HWY_INLINE V split (V x, V& exponent)
    {
        const hn::RebindToSigned<D> di;
        const auto bits = hn::BitCast (di, x);
        exponent = hn::ConvertTo (D(), hn::Sub (hn::ShiftRight<52> (bits), hn::Set (di, 1022)));
        const auto mantissaBits = hn::And (bits, hn::Set (di, (std::int64_t) 0x000fffffffffffffLL));
        return hn::BitCast (D(), hn::Or (mantissaBits, hn::Set (di, (std::int64_t) 0x3fe0000000000000LL)));
    }
};

#include "maths/ExactMathBody.h"
} // namespace ExactMath

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
