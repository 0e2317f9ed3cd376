// SPDX-License-Identifier: AGPL-3.0-or-later
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "tests/support/Parameters.h"

namespace
{
template <std::size_t... rows>
std::vector<float> readEveryRow (const ParamRefs& refs, std::index_sequence<rows...>)
{
    return { refs.load<(int) rows>()... };
}
} // namespace

TEST (ParamRefs, EachRowReadsItsOwnParameter)
{
    SurlaAudioProcessor processor;
    const auto& table = SurlaParam::table();

    // Every parameter at a point of its range that no other row shares, so a read of the wrong
    // parameter shows.
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        const auto proportion = (float) (i + 1) / (float) (table.size() + 1);
        test::set (processor.apvts, row.id, row.minValue + proportion * (row.maxValue - row.minValue));
    }

    const auto values = readEveryRow (processor.params, std::make_index_sequence<SurlaParam::numParams>());
    ASSERT_EQ (values.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ (values[i], test::get (processor.apvts, table[i].id)) << table[i].id;
}
