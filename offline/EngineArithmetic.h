// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <type_traits>
#include <utility>

#include <juce_core/juce_core.h>

#include "engine/PluginProcessor.h"

/** What an offline render says about the arithmetic it ran on, and the switch to the exact output
    (the same bits on every processor) where the engine has it.

    The engine gains its exact mode in its own step; until then the processor has no switch, these
    functions find that out when they are compiled, and an exact render is refused by the callers
    (exactOutputAvailable() is false). Once the processor has setExactOutput and getArithmetic, the
    same calls reach them with no change here.
*/
namespace EngineArithmetic
{
/** How a processor computes its output. */
struct Facts
{
    juce::String voiceTarget; // the instruction set the voices run on ("AVX2", "NEON", ...)
    juce::String transform;   // the reverb's transform: "fftw" or "portable"
    bool exact = false;       // the whole output the same to the bit on every processor
};

namespace detail
{
template <typename Processor, typename = void> struct HasExactOutput : std::false_type
{
};

template <typename Processor>
struct HasExactOutput<Processor, std::void_t<decltype (std::declval<Processor&>().setExactOutput (true)),
                                             decltype (std::declval<const Processor&>().getArithmetic())>>
    : std::true_type
{
};

/** The facts of an engine without an exact mode: the voices' best instruction set, FFTW. */
Facts withoutExactMode();
} // namespace detail

/** True when the engine this is built with has an exact output. */
constexpr bool exactOutputAvailable() noexcept
{
    return detail::HasExactOutput<SurlaAudioProcessor>::value;
}

/** Chooses the processor's arithmetic; call it before prepareToPlay. Without an exact mode, only
    `false` is meaningful (jassert otherwise).
*/
template <typename Processor = SurlaAudioProcessor> void setExactOutput (Processor& processor, bool exact)
{
    if constexpr (detail::HasExactOutput<Processor>::value)
        processor.setExactOutput (exact);
    else
    {
        juce::ignoreUnused (processor, exact);
        jassert (! exact);
    }
}

/** How the processor computes its output now. */
template <typename Processor = SurlaAudioProcessor> Facts arithmeticOf (const Processor& processor)
{
    if constexpr (detail::HasExactOutput<Processor>::value)
    {
        const auto arithmetic = processor.getArithmetic();
        return { arithmetic.voiceTarget, arithmetic.transform, arithmetic.exact };
    }
    else
    {
        juce::ignoreUnused (processor);
        return detail::withoutExactMode();
    }
}
} // namespace EngineArithmetic
