// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

/** Which of the vector library's instruction sets (its target bits, HWY_AVX2, HWY_NEON and so on)
    a processor runs, from what the processor and its operating system report. The library's
    run-time choice asks once, for the processor this runs on, when the first vector code is
    called; the tests hand these functions the reports of other processors. Every function here is
    plain arithmetic on the reports and compiled on every architecture.
*/
namespace SimdTargets
{
/** What an x86-64 processor reports through cpuid: leaf 1's ECX and EDX, leaf 7's EBX, leaf
    0x80000001's ECX; and XCR0, the register state the operating system saves (read only when
    leaf 1 says the operating system uses XSAVE, else 0). */
struct X86Report
{
    std::uint32_t leaf1Ecx = 0, leaf1Edx = 0, leaf7Ebx = 0, extendedEcx = 0;
    std::uint64_t xcr0 = 0;
};

/** What the Linux kernel reports for an aarch64 processor: getauxval (AT_HWCAP) and
    getauxval (AT_HWCAP2), and the SVE vector length in bytes (prctl (PR_SVE_GET_VL); 0 without
    SVE or when unknown). */
struct ArmReport
{
    std::uint64_t hwcap = 0, hwcap2 = 0;
    int sveVectorBytes = 0;
};

// The kernel's aarch64 capability bits (asm/hwcap.h) that the choice reads.
constexpr std::uint64_t armFp = 1u << 0, armAsimd = 1u << 1, armAes = 1u << 3, armSve = 1u << 22;
constexpr std::uint64_t armSve2 = 1u << 1; // in AT_HWCAP2

/** The targets an x86-64 processor with this report runs, the portable ones included. */
std::int64_t fromX86 (const X86Report&) noexcept;

/** The targets an aarch64 processor with this report runs. NEON is all of Advanced SIMD with
    floating point, without the cryptography extension (which the library's grouping adds and
    Surla's vector code never uses; a Raspberry Pi 4 lacks it); SVE and SVE2 need the kernel's
    word, and their fixed-length variants a vector of exactly their length. */
std::int64_t fromArm (const ArmReport&) noexcept;

/** The targets of the processor this runs on (for a processor of another architecture than the
    build's, only the portable ones). */
std::int64_t detected() noexcept;

/** The best of a set of targets: the library numbers better targets with lower bits. */
constexpr std::int64_t best (std::int64_t targets) noexcept
{
    return targets & -targets;
}

/** The targets of `compiled` (the set a dispatching translation unit is compiled for, its
    HWY_TARGETS) that this processor runs, best first. For tests and benchmarks, which force each
    in turn. */
std::vector<std::int64_t> availableTargets (std::int64_t compiled);

/** The target that code compiled for `compiled` runs on this processor now. */
std::int64_t chosenTarget (std::int64_t compiled) noexcept;

/** The library's name of a target ("AVX2", "NEON", ...). */
const char* targetName (std::int64_t target) noexcept;

/** Makes every dispatching function take `target` (when compiled for it) from its next call;
    0 restores the automatic choice. For tests and benchmarks. */
void forceTarget (std::int64_t target);
} // namespace SimdTargets
