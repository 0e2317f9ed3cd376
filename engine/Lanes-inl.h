// SPDX-License-Identifier: AGPL-3.0-or-later
// Small vector helpers shared by the voice lanes' per-target code. Include it after hwy/highway.h,
// inside a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_LANES_INL_H_
#undef SURLA_ENGINE_LANES_INL_H_
#else
#define SURLA_ENGINE_LANES_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** A mask over doubles as the mask over floats of the same lanes. */
template <class D> HWY_INLINE hn::Mask<hn::Rebind<float, D>> floatMask (D d, hn::Mask<D> m)
{
    const hn::Rebind<float, D> df;
    return hn::Ne (hn::DemoteTo (df, hn::IfThenElseZero (m, hn::Set (d, 1.0))), hn::Zero (df));
}

/** Stores v into the lanes in `chosen` and leaves the other lanes' memory as it was. */
template <class D, class M> HWY_INLINE void storeChosen (D d, M chosen, hn::Vec<D> v, hn::TFromD<D>* p)
{
    hn::Store (hn::IfThenElse (chosen, v, hn::Load (d, p)), d, p);
}

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
