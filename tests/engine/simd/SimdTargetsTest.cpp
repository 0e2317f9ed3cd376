// SPDX-License-Identifier: AGPL-3.0-or-later
// The run-time choice of instruction set, from what processors of both architectures report: the
// targets each may be handed, and the one it takes. Neither table needs its own processor, so both
// run everywhere; the processor the tests run on (or the one an emulator plays) is checked against
// its own report when SURLA_EXPECTED_TARGET names the target it must take.

#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "engine/simd/SimdTargets.h"
#include "engine/reverb/SpectralMultiplyAdd.h"
#include "engine/voice/VoiceLanes.h"

namespace
{
// Every cpuid constant below is put together from this helper, so a row can drop a single feature
// with `& ~bit (n)` and leave the rest of the word as it was.
constexpr std::uint32_t bit (int n)
{
    // The literal must be unsigned: bit (31) is used below and would not fit a signed int. Valid n
    // runs from 0 to 31; a larger shift would not be a constant expression.
    return 1u << n;
}

// cpuid words of x86-64 processors, built up feature by feature.
constexpr std::uint32_t sse2Edx = bit (25) | bit (26);
// Leaf 1 ECX: SSE3 is bit 0 and SSSE3 is bit 9.
constexpr std::uint32_t ssse3Ecx = bit (0) | bit (9);
// Adds SSE4.1 (19), SSE4.2 (20), PCLMULQDQ (1) and AES (25). The row without AES clears bit 25
// alone and is expected to fall back to SSSE3, so the SSE4 target hangs on more than SSE4 itself.
constexpr std::uint32_t sse4Ecx = ssse3Ecx | bit (19) | bit (20) | bit (1) | bit (25);
// Adds AVX (28), FMA (12), F16C (29) and OSXSAVE (27), the bit that says the system has turned
// XSAVE on.
constexpr std::uint32_t avxEcx = sse4Ecx | bit (28) | bit (12) | bit (29) | bit (27); // with XSAVE in use
// Leaf 7 EBX: AVX2 (5) with BMI1 (3) and BMI2 (8).
constexpr std::uint32_t avx2Ebx = bit (5) | bit (3) | bit (8);
// Adds the AVX-512 foundation (16), DQ (17), BW (30) and VL (31). Clearing bit 30 gives the
// Knights Landing row, which has to stop at AVX2.
constexpr std::uint32_t avx512Ebx = avx2Ebx | bit (16) | bit (17) | bit (30) | bit (31);
// This bit belongs to the extended leaf's ECX, a different word from avx2Ebx, where bit 5 means
// AVX2.
constexpr std::uint32_t lzcnt = bit (5);
// Masks of the register state the system saves. 0x7 is bits 0 to 2: x87, XMM and YMM. 0xe7 adds
// bits 5 to 7, the AVX-512 mask and ZMM state. The row with 0x3 lacks bit 2, so YMM registers
// would not survive a task switch and AVX2 must be refused despite its cpuid bits.
constexpr std::uint64_t savesYmm = 0x7, savesZmm = 0xe7;

struct X86Case
{
    const char* processor;
    // Filled by position: the two leaf 1 words (ECX, then EDX), leaf 7 EBX, the extended word with
    // LZCNT, then the saved-state mask. Most of these are plain integers, so swapped values would
    // still compile.
    SimdTargets::X86Report report;
    // The complete expected mask, portable targets included: a target too many fails the row just
    // as a missing one does.
    std::int64_t targets;
    const char* taken;
};

// The floor for both architectures, expected in every row of both tables. With nothing better
// present, EMU128 is the one taken, ahead of SCALAR.
constexpr std::int64_t portable = HWY_EMU128 | HWY_SCALAR;

// clang-format off
const X86Case x86Cases[] {
    { "no cpuid leaf past 0",                        { 0, 0, 0, 0, 0 },                                   portable,                                                 "EMU128" },
    { "SSE2 only (the x86-64 baseline)",             { 0, sse2Edx, 0, 0, 0 },                             portable,                                                 "EMU128" },
    { "SSSE3 (Core 2)",                              { ssse3Ecx, sse2Edx, 0, 0, 0 },                      portable | HWY_SSSE3,                                     "SSSE3" },
    { "SSE4.2 without AES (some Atoms)",             { sse4Ecx & ~bit (25), sse2Edx, 0, 0, 0 },           portable | HWY_SSSE3,                                     "SSSE3" },
    { "SSE4.2 with AES and CLMUL (Westmere)",        { sse4Ecx, sse2Edx, 0, 0, 0 },                       portable | HWY_SSSE3 | HWY_SSE4,                          "SSE4" },
    { "AVX2 and FMA (Haswell)",                      { avxEcx, sse2Edx, avx2Ebx, lzcnt, savesYmm },       portable | HWY_SSSE3 | HWY_SSE4 | HWY_AVX2,               "AVX2" },
    { "AVX2 without LZCNT",                          { avxEcx, sse2Edx, avx2Ebx, 0, savesYmm },           portable | HWY_SSSE3 | HWY_SSE4,                          "SSE4" },
    { "AVX2 without FMA",                            { avxEcx & ~bit (12), sse2Edx, avx2Ebx, lzcnt, savesYmm }, portable | HWY_SSSE3 | HWY_SSE4,                    "SSE4" },
    { "AVX2, system saves no YMM",                   { avxEcx, sse2Edx, avx2Ebx, lzcnt, 0x3 },            portable | HWY_SSSE3 | HWY_SSE4,                          "SSE4" },
    { "AVX2, system does not use XSAVE",             { avxEcx & ~bit (27), sse2Edx, avx2Ebx, lzcnt, savesYmm }, portable | HWY_SSSE3 | HWY_SSE4,                    "SSE4" },
    { "AVX-512 (Skylake-X, Zen 4)",                  { avxEcx, sse2Edx, avx512Ebx, lzcnt, savesZmm },     portable | HWY_SSSE3 | HWY_SSE4 | HWY_AVX2 | HWY_AVX3,    "AVX3" },
    { "AVX-512, system saves only YMM",              { avxEcx, sse2Edx, avx512Ebx, lzcnt, savesYmm },     portable | HWY_SSSE3 | HWY_SSE4 | HWY_AVX2,               "AVX2" },
    { "AVX-512 foundation without BW (Knights Landing)",
                                                     { avxEcx, sse2Edx, avx512Ebx & ~bit (30), lzcnt, savesZmm },
                                                                                                          portable | HWY_SSSE3 | HWY_SSE4 | HWY_AVX2,               "AVX2" },
};
// clang-format on

using SimdTargets::armAes;
using SimdTargets::armAsimd;
using SimdTargets::armFp;
using SimdTargets::armSve;
using SimdTargets::armSve2;

struct ArmCase
{
    const char* processor;
    // Filled by position: the first capability word, the second one (which holds armSve2), then
    // the SVE vector length in bytes. So 16 is 128 bits and 32 is 256 bits, while 0 means unknown
    // and earns no fixed-length target.
    SimdTargets::ArmReport report;
    std::int64_t targets;
    // Fixed-length targets are preferred: with SVE2 at 32 bytes the mask holds SVE, SVE_256 and
    // SVE2, and SVE_256 is taken.
    const char* taken;
};

// Every SVE row builds on this, because SVE counts only alongside Advanced SIMD: the row reporting
// SVE and SVE2 without it drops to the portable targets.
constexpr std::int64_t neon = portable | HWY_NEON;

// clang-format off
const ArmCase armCases[] {
    { "no Advanced SIMD reported",                   { armFp, 0, 0 },                                     portable,                                                 "EMU128" },
    { "Cortex-A72 without cryptography (Pi 4)",      { armFp | armAsimd, 0, 0 },                          neon,                                                     "NEON" },
    { "Cortex-A76 (Pi 5)",                           { armFp | armAsimd | armAes, 0, 0 },                 neon,                                                     "NEON" },
    { "SVE, 512 bits (A64FX)",                       { armFp | armAsimd | armSve, 0, 64 },                neon | HWY_SVE,                                           "SVE" },
    { "SVE, 256 bits (Neoverse V1)",                 { armFp | armAsimd | armAes | armSve, 0, 32 },       neon | HWY_SVE | HWY_SVE_256,                             "SVE_256" },
    { "SVE, length unknown",                         { armFp | armAsimd | armSve, 0, 0 },                 neon | HWY_SVE,                                           "SVE" },
    { "SVE2, 128 bits (Neoverse N2, Cortex-X2)",     { armFp | armAsimd | armSve, armSve2, 16 },          neon | HWY_SVE | HWY_SVE2 | HWY_SVE2_128,                 "SVE2_128" },
    { "SVE2, 256 bits",                              { armFp | armAsimd | armSve, armSve2, 32 },          neon | HWY_SVE | HWY_SVE_256 | HWY_SVE2,                  "SVE_256" },
    { "SVE2, 512 bits (qemu's max)",                 { armFp | armAsimd | armSve, armSve2, 64 },          neon | HWY_SVE | HWY_SVE2,                                "SVE2" },
    { "SVE2 reported without SVE",                   { armFp | armAsimd, armSve2, 16 },                   neon,                                                     "NEON" },
    { "SVE without Advanced SIMD",                   { armSve, armSve2, 16 },                             portable,                                                 "EMU128" },
};
// clang-format on

/** The library names only its own architecture's targets; both tables need all of them. */
const char* nameOf (std::int64_t target)
{
    // The array is local but its names are string literals, so the returned pointer stays valid
    // after the call.
    const std::pair<std::int64_t, const char*> names[] {
        { HWY_AVX3, "AVX3" },       { HWY_AVX2, "AVX2" },         { HWY_SSE4, "SSE4" },
        { HWY_SSSE3, "SSSE3" },     { HWY_SVE2_128, "SVE2_128" }, { HWY_SVE_256, "SVE_256" },
        { HWY_SVE2, "SVE2" },       { HWY_SVE, "SVE" },           { HWY_NEON, "NEON" },
        { HWY_EMU128, "EMU128" },   { HWY_SCALAR, "SCALAR" },
    };
    // The match is on equality, so the argument must be one target's bit; a mask of several gives
    // "unknown". Inside this loop the binding `bit` hides the helper function of that name.
    for (const auto& [bit, name] : names)
        if (bit == target)
            return name;
    return "unknown";
}

// Turns a mask into text so that a failed comparison shows which targets differ instead of two
// large numbers. An empty mask gives an empty string.
std::string namesOf (std::int64_t targets)
{
    std::string names;
    // `bits & -bits` isolates the lowest set bit and `bits &= bits - 1` clears it. From binary
    // 1100 the loop names 0100, then 1000, then stops at 0. Names therefore come out in bit order,
    // and equal masks give equal strings.
    for (auto bits = targets; bits != 0; bits &= bits - 1)
        names += std::string (names.empty() ? "" : " ") + nameOf (bits & -bits);
    return names;
}
} // namespace

TEST (SimdTargets, X86ProcessorsAreHandedOnlyWhatTheyRun)
{
    for (const auto& c : x86Cases)
    {
        // All rows share the same two checks, so the trace is what tells which processor failed.
        SCOPED_TRACE (c.processor);
        const auto targets = SimdTargets::fromX86 (c.report);
        EXPECT_EQ (namesOf (targets), namesOf (c.targets));
        // Compares the text, not the pointers. The choice is made from the computed mask rather
        // than the row's, so a wrong mask can fail both checks.
        EXPECT_STREQ (nameOf (SimdTargets::best (targets)), c.taken);
    }
}

TEST (SimdTargets, ArmProcessorsAreHandedOnlyWhatTheyRun)
{
    for (const auto& c : armCases)
    {
        SCOPED_TRACE (c.processor);
        const auto targets = SimdTargets::fromArm (c.report);
        // EXPECT rather than ASSERT lets the remaining checks and rows run after a mismatch.
        EXPECT_EQ (namesOf (targets), namesOf (c.targets));
        EXPECT_STREQ (nameOf (SimdTargets::best (targets)), c.taken);
    }
}

/** Under an emulator playing a given processor, the test command names the targets that processor
    must take: SURLA_EXPECTED_TARGET for the engine's vector code (the reverb's multiply-adds), and
    SURLA_EXPECTED_VOICE_TARGET for the voices' render, which on aarch64 is compiled for NEON only. */
TEST (SimdTargets, ThisProcessorTakesTheExpectedTargets)
{
    // getenv gives null for an unset variable. Each variable is checked on its own, and the test
    // is skipped only when both are unset.
    const auto* expected = std::getenv ("SURLA_EXPECTED_TARGET");
    const auto* expectedForVoices = std::getenv ("SURLA_EXPECTED_VOICE_TARGET");
    if (expected == nullptr && expectedForVoices == nullptr)
        GTEST_SKIP() << "SURLA_EXPECTED_TARGET names no target for this processor";

    if (expected != nullptr)
    {
        // The candidates depend on the processor and on what this code was compiled for, and the
        // front of the list is the one held to be taken.
        const auto available = SimdTargets::availableTargets (SpectralMultiplyAdd::compiledTargets());
        // Calling front() on an empty vector is undefined, so the test has to end here if nothing
        // is available.
        ASSERT_FALSE (available.empty());
        // The message lists what the processor itself reports, which helps tell a target it lacks
        // from one left out of the build.
        EXPECT_STREQ (nameOf (available.front()), expected) << "this processor runs " << namesOf (SimdTargets::detected());
    }
    if (expectedForVoices != nullptr)
    {
        // The voices pass their own compiled set, so on one processor this can rightly differ from
        // the check above: on aarch64 with SVE, the voices still take NEON.
        const auto available = SimdTargets::availableTargets (SurlaSimd::compiledTargets());
        ASSERT_FALSE (available.empty());
        EXPECT_STREQ (nameOf (available.front()), expectedForVoices)
            << "this processor runs " << namesOf (SimdTargets::detected());
    }
}
