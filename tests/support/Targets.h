// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/simd/SimdTargets.h"
#include "engine/voice/VoiceLanes.h"

namespace test
{
/** Runs body once for each of the given instruction sets (a part of the engine's list of those it
    is compiled for that this processor can run), with that set forced (the name is in the failure
    trace), then restores the automatic choice. A body that takes an argument is handed the set. */
template <typename Body> void forEachTarget (const std::vector<std::int64_t>& targets, Body&& body)
{
    for (auto target : targets)
    {
        SCOPED_TRACE (SimdTargets::targetName (target));
        SimdTargets::forceTarget (target);
        if constexpr (std::is_invocable_v<Body, std::int64_t>)
            body (target);
        else
            body();
    }
    SimdTargets::forceTarget (0);
}

/** The same for the voices' render: each instruction set it is compiled for. */
template <typename Body> void forEachTarget (Body&& body)
{
    forEachTarget (SimdTargets::availableTargets (SurlaSimd::compiledTargets()), std::forward<Body> (body));
}
} // namespace test
