// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ParameterSpace.h"

#include "params/ParamLayout.h"
#include "params/ParamTable.h"

namespace ParameterSpace
{
namespace
{
juce::String unitOf (int format)
{
    return format == SurlaParam::hertz     ? "Hz"
           : format == SurlaParam::seconds ? "s"
           : format == SurlaParam::cents   ? "ct"
                                           : "";
}

/** One parameter object per row, made as the layout makes the plug-in's, for their conversions. */
const std::vector<std::unique_ptr<juce::RangedAudioParameter>>& objects()
{
    static const auto made = []
    {
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
        for (const auto& row : SurlaParam::table())
            list.push_back (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { row.id, 1 }, row.name, SurlaParam::rangeFor (row), row.defaultValue));
        return list;
    }();
    return made;
}
} // namespace

const std::vector<Parameter>& parameters()
{
    static const auto list = []
    {
        std::vector<Parameter> made;
        for (const auto& row : SurlaParam::table())
        {
            // A new parameter object reports its default as a normalised value, which the parameter
            // state turns into the plain value the engine starts with.
            const auto& parameter = *objects()[made.size()];
            const auto defaultNormalised = parameter.getDefaultValue();
            made.push_back ({ row.id, row.name, unitOf (row.format), row.minValue, row.maxValue,
                              parameter.convertFrom0to1 (defaultNormalised), defaultNormalised,
                              row.format == SurlaParam::hertz || row.format == SurlaParam::seconds });
        }
        return made;
    }();
    return list;
}

float toNormalised (size_t index, float plainValue)
{
    // Given a plain value, the instrument sends its parameter the normalised value; the parameter
    // keeps the plain value of that and reports it normalised again.
    const auto& parameter = *objects()[index];
    const auto kept = parameter.convertFrom0to1 (
        parameter.convertTo0to1 (SurlaParam::clampedValue (parameter, plainValue)));
    return parameter.convertTo0to1 (kept);
}

float fromNormalised (size_t index, float normalisedValue)
{
    // The parameter keeps the plain value of what the host sets and reports it normalised; the
    // parameter state turns the report into the plain value the engine reads.
    const auto& parameter = *objects()[index];
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.convertFrom0to1 (normalisedValue)));
}
} // namespace ParameterSpace
