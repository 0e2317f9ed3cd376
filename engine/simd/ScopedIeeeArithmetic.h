// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

/** Sets the processor's floating-point mode to plain IEEE arithmetic while it lives, and restores
    the mode it found: rounding to nearest, and subnormal numbers kept, neither flushed to zero
    nor read as zero. The processor renders in this mode (processBlock).

    Why: x86's flush-to-zero and ARM's decide at different points of the rounding whether a result
    is too small to keep, so in those modes a result at the border would differ between the two;
    with them off every result is the one IEEE arithmetic defines, on every processor. The states
    that decay towards zero are flushed by the engine itself (RampedBiquadLanes, VoiceEnvelopeLanes,
    BusCompressor), so that no subnormal number lingers and costs time where the processor handles
    them slowly. Audio thread; no allocation.
*/
class ScopedIeeeArithmetic
{
public:
    ScopedIeeeArithmetic() noexcept
    {
#if defined(__x86_64__) || defined(_M_X64)
        // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6) off, rounding (bits 13 and
        // 14) to nearest, every exception masked (bits 7 to 12) as they are by default.
        saved = _mm_getcsr();
        _mm_setcsr ((saved & ~(0x8000u | 0x0040u | 0x6000u)) | 0x1f80u);
#elif defined(__aarch64__)
        // FPCR: flush-to-zero (bit 24) and half-precision flush-to-zero (bit 19) off, rounding
        // (bits 22 and 23) to nearest.
        std::uint64_t fpcr;
        __asm__ __volatile__ ("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        fpcr &= ~((std::uint64_t) 1 << 24 | (std::uint64_t) 1 << 19 | (std::uint64_t) 3 << 22);
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    ~ScopedIeeeArithmetic() noexcept
    {
#if defined(__x86_64__) || defined(_M_X64)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        const std::uint64_t fpcr = saved;
        __asm__ __volatile__ ("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    ScopedIeeeArithmetic (const ScopedIeeeArithmetic&) = delete;
    ScopedIeeeArithmetic& operator= (const ScopedIeeeArithmetic&) = delete;

private:
#if defined(__x86_64__) || defined(_M_X64)
    unsigned int saved = 0;
#else
    std::uint64_t saved = 0;
#endif
};
