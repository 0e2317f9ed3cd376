// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

#include "params/ParamTable.h"

/** One pointer to each parameter's atomic plain value, one per row of the table, looked up once
    when the processor is built. Any thread; every read is a relaxed load.

    A read names the parameter by its identifier, which is found in the table when the program is
    compiled: `params.load<SurlaParam::row ("ring")>()`. An identifier the table lacks does not
    compile.
*/
class ParamRefs
{
public:
    explicit ParamRefs (juce::AudioProcessorValueTreeState& state);

    /** The plain value the parameter of table row `row` has now. */
    template <int row> float load() const noexcept
    {
        static_assert (row >= 0 && row < SurlaParam::numParams, "no parameter has this identifier");
        return values[(size_t) row]->load (std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<float>*, SurlaParam::numParams> values {};
};
