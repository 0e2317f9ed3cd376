// SPDX-License-Identifier: AGPL-3.0-or-later
// Compiled once for each instruction set the vector library supports (this file is included again
// for each of them); the entry point picks the best one the processor offers.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/simd/VectorMath.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "engine/simd/VectorMath.h"

HWY_BEFORE_NAMESPACE();
namespace VectorMath
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

static void Sine (const double* radians, double* out, int count)
{
    const hn::ScalableTag<double> d;
    const auto step = (int) hn::Lanes (d);
    int i = 0;
    for (; i + step <= count; i += step)
        hn::StoreU (hn::Sin (d, hn::LoadU (d, radians + i)), d, out + i);

    if (i < count)
    {
        // The last partial vector through a padded copy.
        alignas (64) double tail[HWY_MAX_BYTES / sizeof (double)] {};
        for (int k = 0; i + k < count; ++k)
            tail[k] = radians[i + k];
        hn::Store (hn::Sin (d, hn::Load (d, tail)), d, tail);
        for (int k = 0; i + k < count; ++k)
            out[i + k] = tail[k];
    }
}

} // namespace HWY_NAMESPACE
} // namespace VectorMath
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace VectorMath
{
HWY_EXPORT (Sine);

void sine (const double* radians, double* out, int count) noexcept
{
    HWY_DYNAMIC_DISPATCH (Sine) (radians, out, count);
}
} // namespace VectorMath
#endif
