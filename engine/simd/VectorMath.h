// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/** Sines of whole arrays, computed several at a time in vector registers with the instruction set
    chosen at run time. For the shared modulators and the chorus, whose phases are known a run of
    samples ahead. Any thread; no allocation.
*/
namespace VectorMath
{
/** out[i] = sin (radians[i]) for i < count, in double (within a few units in the last place for
    |radians| up to 39000); out may be radians. */
void sine (const double* radians, double* out, int count) noexcept;
} // namespace VectorMath
