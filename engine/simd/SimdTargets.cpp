// SPDX-License-Identifier: AGPL-3.0-or-later
// The vector library's choice of instruction set at run time, built into the core.
//
// The library's dispatch tables (HWY_EXPORT, HWY_DYNAMIC_DISPATCH) are all in its headers; they ask
// three functions which instruction sets this processor supports. The library's shared runtime
// would bring those, and also a timer calibration that runs when it loads (an instruction some
// analysis tools cannot execute); a plug-in should not add a shared library to every host's
// process either. So the three functions are defined here, with the library's own grouping of
// processor features into its targets on x86-64, and on aarch64 with what the engine's vector code
// needs of each target (see SimdTargets.h).

#include "engine/simd/SimdTargets.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <hwy/highway.h> // HWY_MAJOR, HWY_MINOR
#include <hwy/targets.h>

// The functions of namespace hwy below replace the library's own run-time functions, whose
// signatures and table of chosen targets are those of its 1.0 series: another series may change
// them.
static_assert (HWY_MAJOR == 1 && HWY_MINOR == 0,
               "engine/simd/SimdTargets.cpp replaces the run-time functions of Highway 1.0; check them "
               "against this version's hwy/targets.h and targets.cc");

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#if HWY_ARCH_ARM_A64 && defined(__linux__)
#include <sys/auxv.h>
#include <sys/prctl.h>
#ifndef PR_SVE_GET_VL
#define PR_SVE_GET_VL 51
#endif
#ifndef PR_SVE_VL_LEN_MASK
#define PR_SVE_VL_LEN_MASK 0xffff
#endif
#endif

namespace
{
constexpr std::uint32_t bit (int n)
{
    return 1u << n;
}

constexpr bool has (std::uint64_t reg, std::uint64_t bits)
{
    return (reg & bits) == bits;
}

/** Every processor runs the library's portable code. */
constexpr std::int64_t portable = HWY_EMU128 | HWY_SCALAR;
} // namespace

namespace SimdTargets
{
std::int64_t fromX86 (const X86Report& r) noexcept
{
    // SSE, SSE2, SSE3, SSSE3.
    const auto ssse3 = has (r.leaf1Edx, bit (25) | bit (26)) && has (r.leaf1Ecx, bit (0) | bit (9));
    // SSE4.1, SSE4.2, carry-less multiply, AES.
    const auto sse4 = ssse3 && has (r.leaf1Ecx, bit (19) | bit (20) | bit (1) | bit (25));
    // AVX, FMA, F16C; AVX2, BMI, BMI2; LZCNT: and the operating system saves the YMM registers.
    auto avx2 = sse4 && has (r.leaf1Ecx, bit (28) | bit (12) | bit (29)) &&
                has (r.leaf7Ebx, bit (5) | bit (3) | bit (8)) && has (r.extendedEcx, bit (5));
    // AVX-512 foundation, DQ, BW, VL: and the operating system saves the ZMM registers.
    auto avx3 = avx2 && has (r.leaf7Ebx, bit (16) | bit (17) | bit (30) | bit (31));

    const auto xcr0 = has (r.leaf1Ecx, bit (27)) ? r.xcr0 : 0; // only with XSAVE in use
    avx2 = avx2 && has (xcr0, 0x6);
    avx3 = avx3 && avx2 && has (xcr0, 0xe0);

    std::int64_t targets = portable;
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

std::int64_t fromArm (const ArmReport& r) noexcept
{
    std::int64_t targets = portable;
    if (! has (r.hwcap, armFp | armAsimd))
        return targets;
    targets |= HWY_NEON;

    if (! has (r.hwcap, armSve))
        return targets;
    targets |= HWY_SVE;
    if (r.sveVectorBytes == 32)
        targets |= HWY_SVE_256;

    if (! has (r.hwcap2, armSve2))
        return targets;
    targets |= HWY_SVE2;
    if (r.sveVectorBytes == 16)
        targets |= HWY_SVE2_128;
    return targets;
}

std::int64_t detected() noexcept
{
#if HWY_ARCH_X86
    X86Report r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid (1, &a, &b, &c, &d) == 0)
        return portable;
    r.leaf1Ecx = c;
    r.leaf1Edx = d;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d) != 0)
        r.leaf7Ebx = b;
    if (__get_cpuid (0x80000001u, &a, &b, &c, &d) != 0)
        r.extendedEcx = c;
    if (has (r.leaf1Ecx, bit (27))) // the operating system uses XSAVE
    {
        std::uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        r.xcr0 = ((std::uint64_t) high << 32) | low;
    }
    return fromX86 (r);
#elif HWY_ARCH_ARM_A64 && defined(__linux__)
    ArmReport r;
    r.hwcap = getauxval (AT_HWCAP);
    r.hwcap2 = getauxval (AT_HWCAP2);
    if (has (r.hwcap, armSve))
    {
        const auto length = prctl (PR_SVE_GET_VL, 0, 0, 0, 0);
        r.sveVectorBytes = length < 0 ? 0 : (length & PR_SVE_VL_LEN_MASK);
    }
    return fromArm (r);
#else
    return HWY_STATIC_TARGET | portable;
#endif
}

std::vector<std::int64_t> availableTargets (std::int64_t compiled)
{
    std::vector<std::int64_t> targets;
    for (auto bits = hwy::SupportedTargets() & compiled; bits != 0; bits &= bits - 1)
        targets.push_back (best (bits));
    return targets;
}

std::int64_t chosenTarget (std::int64_t compiled) noexcept
{
    return best (hwy::SupportedTargets() & compiled);
}

const char* targetName (std::int64_t target) noexcept
{
    return hwy::TargetName (target);
}

void forceTarget (std::int64_t target)
{
    hwy::SetSupportedTargetsForTest (target);
}
} // namespace SimdTargets

namespace
{
std::atomic<std::int64_t> targetsForTest { 0 };
std::atomic<std::int64_t> disabledTargets { 0 };
} // namespace

namespace hwy
{
std::int64_t SupportedTargets()
{
    static const auto detected = SimdTargets::detected();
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

// The vector library's checks of its own arguments, compiled in where it takes the build for a
// debugging one (the sanitizer builds), end here when one fails.
void Abort (const char* file, int line, const char* format, ...)
{
    std::fprintf (stderr, "Abort at %s:%d: ", file, line);
    va_list arguments;
    va_start (arguments, format);
    std::vfprintf (stderr, format, arguments);
    va_end (arguments);
    std::fputc ('\n', stderr);
    std::abort();
}
} // namespace hwy
