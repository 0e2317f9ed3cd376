// SPDX-License-Identifier: AGPL-3.0-or-later
#include "params/ParamLayout.h"

#include <cmath>

#include "maths/ExactMath.h"
#include "params/DecimalText.h"

namespace SurlaParam
{
namespace
{
    // Where the hertz and seconds texts switch unit, and the values a boundary text is read as:
    // inside the text's own interval, clear of the float rounding of a normalise round trip.
    constexpr float kiloHertzFrom = 1000.0f;
    constexpr float secondsFrom = 1.0f;
    constexpr float highestHertzText = 999.75f;     // shows "1000 Hz"
    constexpr float lowestKiloHertzText = 1000.05f; // shows "1.0 kHz"
    constexpr float highestMillisecondText = 0.99975f; // shows "1000 ms"
    constexpr float lowestSecondText = 1.0002f;        // shows "1.00 s"
    constexpr float lowestSawText = 0.49875f;          // shows "saw 0%"

    struct Parsed
    {
        bool hasNumber = false;
        double number = 0.0;
        juce::String prefix; // letters before the number, lower case ("saw", "pulse")
        juce::String unit;   // what follows the number, lower case, without spaces
    };

    // A value text is a few characters; anything much longer is not one.
    constexpr int maxTextLength = 64;

    /** Reads "[prefix] number [unit]". The number is read the same in every locale, and an exponent
        beyond a double's range reads as infinity (the range then clamps it) or as zero, however
        many digits it has. */
    Parsed parse (const juce::String& text)
    {
        Parsed result;
        const auto s = text.trim().toLowerCase();
        if (s.length() > maxTextLength)
            return result;

        // The letters before the first character that can begin a number, walked once (indexing
        // a string by characters starts from its beginning every time).
        auto start = 0;
        for (auto c = s.getCharPointer(); ! c.isEmpty(); ++c, ++start)
            if (juce::CharacterFunctions::isDigit (*c) || *c == '-' || *c == '+' || *c == '.')
                break;

        result.prefix = s.substring (0, start).trim();

        const auto numberText = s.substring (start).toStdString();
        const auto* end = numberText.data() + numberText.size();
        const auto number = DecimalText::read (numberText.data(), end);
        if (! number.hasNumber (numberText.data()))
            return result;

        result.hasNumber = true;
        result.number = number.value;
        result.unit = juce::String::fromUTF8 (number.stop, (int) (end - number.stop)).removeCharacters (" \t");
        return result;
    }
} // namespace

juce::NormalisableRange<float> makeLogRange (float start, float end)
{
    return { start,
             end,
             [] (float lo, float hi, float proportion) { return lo * ExactMath::powf (hi / lo, proportion); },
             [] (float lo, float hi, float value) { return ExactMath::logf (value / lo) / ExactMath::logf (hi / lo); } };
}

juce::NormalisableRange<float> rangeFor (const Info& row)
{
    if (row.format == hertz || row.format == seconds)
        return makeLogRange (row.minValue, row.maxValue);

    return { row.minValue, row.maxValue };
}

juce::String valueToText (int format, float v)
{
    switch (format)
    {
        case hertz:
            if (v >= kiloHertzFrom)
                return juce::String ((double) (v / 1000.0f), 1) + " kHz";
            return juce::String (juce::roundToInt (v)) + " Hz";

        case seconds:
            if (v < secondsFrom)
                return juce::String (juce::roundToInt (v * 1000.0f)) + " ms";
            return juce::String ((double) v, 2) + " s";

        case cents:
            return juce::String (juce::roundToInt (v)) + " ct";

        case waveShape:
            if (v < 0.5f)
                return "saw " + juce::String (juce::roundToInt ((1.0f - 2.0f * v) * 100.0f)) + "%";
            return "pulse " + juce::String (juce::roundToInt ((2.0f * v - 1.0f) * 100.0f)) + "%";

        case percent:
        default:
            return juce::String (juce::roundToInt (v * 100.0f)) + "%";
    }
}

float textToValue (int format, const juce::String& text, float fallback)
{
    const auto parsed = parse (text);
    if (! parsed.hasNumber)
        return fallback;

    const auto n = (float) parsed.number;
    const auto& unit = parsed.unit;

    switch (format)
    {
        case hertz:
        {
            if (unit.startsWith ("k"))
            {
                const auto v = n * 1000.0f;
                return v >= kiloHertzFrom && v < lowestKiloHertzText ? lowestKiloHertzText : v;
            }
            return n > highestHertzText && n < kiloHertzFrom + 0.5f ? highestHertzText : n;
        }

        case seconds:
        {
            if (unit.startsWith ("ms"))
            {
                const auto v = n / 1000.0f;
                return v > highestMillisecondText && v < secondsFrom + 0.0005f ? highestMillisecondText : v;
            }
            return n >= secondsFrom && n < lowestSecondText ? lowestSecondText : n;
        }

        case cents:
            return n;

        case waveShape:
        {
            if (parsed.prefix.startsWith ("saw"))
            {
                const auto v = (1.0f - n / 100.0f) * 0.5f;
                return v > lowestSawText && v <= 0.5f ? lowestSawText : v;
            }
            return (1.0f + n / 100.0f) * 0.5f; // "pulse N%", or a signed bare number
        }

        case percent:
        default:
            return n / 100.0f;
    }
}

float clampedValue (const juce::RangedAudioParameter& parameter, float plainValue)
{
    // Clamped first because a logarithmic range cannot normalise a value below its start.
    const auto& range = parameter.getNormalisableRange();
    return juce::jlimit (range.start, range.end, plainValue);
}

bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    auto* parameter = state.getParameter (id);
    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (clampedValue (*parameter, plainValue)));
    return true;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : table())
    {
        const auto format = row.format;
        const auto fallback = row.defaultValue;
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withStringFromValueFunction ([format] (float v, int)
                                                                  { return valueToText (format, v); })
                                    .withValueFromStringFunction ([format, fallback] (const juce::String& t)
                                                                  { return textToValue (format, t, fallback); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { row.id, 1 },
                                                                 row.name,
                                                                 rangeFor (row),
                                                                 row.defaultValue,
                                                                 attributes));
    }

    return layout;
}
} // namespace SurlaParam
