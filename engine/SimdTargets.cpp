// SPDX-License-Identifier: AGPL-3.0-or-later
// The vector library's choice of instruction set at run time, built into the core.
//
// The library's dispatch tables (HWY_EXPORT, HWY_DYNAMIC_DISPATCH) are all in its headers; they ask
// three functions which instruction sets this processor supports. The library's shared runtime
// would bring those, and also a timer calibration that runs when it loads (an instruction some
// analysis tools cannot execute); a plug-in should not add a shared library to every host's
// process either. So the three functions are defined here, with the library's own grouping of
// processor features into its targets.

#include <atomic>
#include <cstdint>

#include <hwy/targets.h>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

namespace
{
#if HWY_ARCH_X86
std::uint32_t bit (int n)
{
    return 1u << n;
}

bool has (std::uint32_t reg, std::uint32_t bits)
{
    return (reg & bits) == bits;
}

/** The vector targets this processor and its operating system can run. */
std::int64_t detectTargets()
{
    std::int64_t targets = HWY_EMU128 | HWY_SCALAR;

    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid (1, &a, &b, &c, &d) == 0)
        return targets;
    const auto ecx1 = c, edx1 = d;

    unsigned ebx7 = 0;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d) != 0)
        ebx7 = b;

    unsigned ecxExt = 0;
    if (__get_cpuid (0x80000001u, &a, &b, &c, &d) != 0)
        ecxExt = c;

    // SSE, SSE2, SSE3, SSSE3.
    const auto ssse3 = has (edx1, bit (25) | bit (26)) && has (ecx1, bit (0) | bit (9));
    // SSE4.1, SSE4.2, carry-less multiply, AES.
    const auto sse4 = ssse3 && has (ecx1, bit (19) | bit (20) | bit (1) | bit (25));
    // AVX, FMA, F16C; AVX2, BMI, BMI2; LZCNT: and the operating system saves the YMM registers.
    auto avx2 = sse4 && has (ecx1, bit (28) | bit (12) | bit (29)) &&
                has (ebx7, bit (5) | bit (3) | bit (8)) && has (ecxExt, bit (5));
    // AVX-512 foundation, DQ, BW, VL: and the operating system saves the ZMM registers.
    auto avx3 = avx2 && has (ebx7, bit (16) | bit (17) | bit (30) | bit (31));

    std::uint64_t xcr0 = 0;
    if (has (ecx1, bit (27))) // the operating system uses XSAVE
    {
        std::uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        xcr0 = ((std::uint64_t) high << 32) | low;
    }
    avx2 = avx2 && (xcr0 & 0x6) == 0x6;
    avx3 = avx3 && avx2 && (xcr0 & 0xe0) == 0xe0;

    if (ssse3)
        targets |= HWY_SSSE3;
    if (sse4)
        targets |= HWY_SSE4;
    if (avx2)
        targets |= HWY_AVX2;
    if (avx3)
        targets |= HWY_AVX3;
    return targets;
}
#else
std::int64_t detectTargets()
{
    return HWY_STATIC_TARGET | HWY_SCALAR;
}
#endif

std::atomic<std::int64_t> targetsForTest { 0 };
std::atomic<std::int64_t> disabledTargets { 0 };
} // namespace

namespace hwy
{
std::int64_t SupportedTargets()
{
    static const auto detected = detectTargets();
    const auto forced = targetsForTest.load();
    const auto targets = (forced != 0 ? forced : detected) & ~disabledTargets.load();
    return targets != 0 ? targets : HWY_STATIC_TARGET;
}

void DisableTargets (std::int64_t disabled)
{
    disabledTargets.store (disabled);
    GetChosenTarget().Update (SupportedTargets());
}

void SetSupportedTargetsForTest (std::int64_t targets)
{
    targetsForTest.store (targets);
    GetChosenTarget().Update (SupportedTargets());
}

ChosenTarget& GetChosenTarget()
{
    static ChosenTarget chosen;
    return chosen;
}
} // namespace hwy
