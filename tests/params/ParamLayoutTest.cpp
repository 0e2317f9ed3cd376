// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cmath>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "params/ParamLayout.h"

namespace
{
using SurlaParam::Format;

/** The float parameter a host finds under this identifier. */
juce::AudioParameterFloat& hostParameter (SurlaAudioProcessor& processor, const char* id)
{
    // An unknown identifier gives a null pointer and a parameter of another type fails the cast,
    // so both end in the exception, which fails the test with the identifier in its message.
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (id));
    if (parameter == nullptr)
        throw std::runtime_error (std::string ("no float parameter ") + id);
    return *parameter;
}

/** The parameter through the interface a host calls (texts, defaults). */
juce::AudioProcessorParameter& asHost (juce::AudioParameterFloat& parameter)
{
    // AudioParameterFloat makes its overrides of these calls private, while the base class has
    // them public. Values through this interface are proportions from 0 to 1, not hertz or
    // seconds.
    return parameter;
}

// Goes by the format alone. The two range tests at the end split the table with it, so each row is
// checked by exactly one of them.
bool isLogarithmic (const SurlaParam::Info& row)
{
    return row.format == Format::hertz || row.format == Format::seconds;
}
} // namespace

// Compares position by position, so a row moved in the table without its parameter, or the
// reverse, fails here.
TEST (ParamLayout, HostSeesOneFloatParameterPerRowInTableOrder)
{
    SurlaAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    const auto& rows = SurlaParam::table();
    // An ASSERT, because the loop indexes rows by the parameter's position and must not run past
    // the end.
    ASSERT_EQ (parameters.size(), (int) rows.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = rows[(size_t) i];
        SCOPED_TRACE (row.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterIndex(), i);
        EXPECT_EQ (parameter->getParameterID(), juce::String (row.id));
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), juce::String (row.name));
        // The label stays empty because the value texts carry their unit, as in "220 Hz"; a host
        // that appends the label would show it twice.
        EXPECT_EQ (parameter->getLabel(), juce::String());
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

        EXPECT_EQ (parameter->range.start, row.minValue);
        EXPECT_EQ (parameter->range.end, row.maxValue);
        // An interval of zero means no snapping to steps.
        EXPECT_EQ (parameter->range.interval, 0.0f);
        EXPECT_EQ (parameter->get(), row.defaultValue);
        // The host's default is a proportion, so it is mapped back to real units, and that takes
        // rounding: for a maximum of 10000 the tolerance is 0.1.
        EXPECT_NEAR (parameter->convertFrom0to1 (asHost (*parameter).getDefaultValue()), row.defaultValue,
                     1.0e-5f * row.maxValue);
    }
}

TEST (ParamLayout, FreshInstanceShowsTheDefaultTexts)
{
    struct Case
    {
        const char* id;
        const char* text;
    };
    const Case cases[] {
        { "waveA", "saw 40%" }, { "widthA", "50%" },   { "levA", "85%" },  { "waveB", "saw 40%" },
        { "widthB", "50%" },    { "levB", "70%" },     { "detB", "7 ct" }, { "ring", "0%" },
        { "song", "35%" },      { "pwm", "20%" },      { "noise", "0%" },  { "surface", "220 Hz" },
        { "depth", "3.8 kHz" }, { "glint", "38%" },    { "fA", "50 ms" },  { "fD", "350 ms" },
        { "hull", "30%" },      { "a", "60 ms" },      { "d", "400 ms" },  { "s", "70%" },
        { "r", "1.10 s" },      { "bloom", "30%" },    { "track", "50%" }, { "touch", "50%" },
        { "flutter", "0%" },    { "ensemble", "40%" }, { "wide", "75%" },  { "reverb", "22%" },
        { "bit", "0%" },        { "out", "75%" },      { "sub", "0%" },
    };
    // Makes a new row fail until its default text is listed here.
    ASSERT_EQ (std::size (cases), SurlaParam::table().size());

    SurlaAudioProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (hostParameter (processor, c.id).getCurrentValueAsText(), juce::String (c.text)) << c.id;
}

// Calls valueToText directly, so values can be chosen without regard to a parameter's range.
TEST (ParamLayout, ValueTextsSwitchUnitsOnTheUnroundedValueAndRoundHalvesToEven)
{
    struct Case
    {
        int format;
        float value;
        const char* text;
    };
    // 999.7 is below 1000 and so stays in Hz, then rounds to "1000 Hz"; 1000.0 itself becomes "1.0
    // kHz". 0.125 is 12.5 percent and goes to the even 12, 0.375 is 37.5 and goes to 38. These
    // halves are exact in binary, so they are true ties. A wave shape v below 0.5 reads as saw 1 -
    // 2v, from 0.5 up as pulse 2v - 1.
    const Case cases[] {
        { Format::percent, 0.0f, "0%" },           { Format::percent, 1.0f, "100%" },
        { Format::percent, 0.125f, "12%" },        { Format::percent, 0.375f, "38%" },
        { Format::hertz, 20.0f, "20 Hz" },         { Format::hertz, 999.7f, "1000 Hz" },
        { Format::hertz, 1000.0f, "1.0 kHz" },     { Format::hertz, 3800.0f, "3.8 kHz" },
        { Format::hertz, 10000.0f, "10.0 kHz" },   { Format::seconds, 0.004f, "4 ms" },
        { Format::seconds, 0.0625f, "62 ms" },     { Format::seconds, 0.9997f, "1000 ms" },
        { Format::seconds, 1.0f, "1.00 s" },       { Format::seconds, 1.1f, "1.10 s" },
        { Format::seconds, 6.0f, "6.00 s" },       { Format::cents, 0.0f, "0 ct" },
        { Format::cents, 2.5f, "2 ct" },           { Format::cents, 30.0f, "30 ct" },
        { Format::waveShape, 0.0f, "saw 100%" },   { Format::waveShape, 0.25f, "saw 50%" },
        { Format::waveShape, 0.5f, "pulse 0%" },   { Format::waveShape, 0.75f, "pulse 50%" },
        { Format::waveShape, 1.0f, "pulse 100%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SurlaParam::valueToText (c.format, c.value), juce::String (c.text))
            << "format " << c.format << ", value " << c.value;
}

// Compares texts, not values, because showing a value rounds it: 0.852 shown as "85%" reads back
// as 0.85, which must show "85%" again.
TEST (ParamLayout, HostTextsReadBackToTheSameTextAcrossEveryRange)
{
    constexpr int steps = 4000;
    SurlaAudioProcessor processor;

    for (const auto& row : SurlaParam::table())
    {
        SCOPED_TRACE (row.id);
        auto& host = asHost (hostParameter (processor, row.id));
        int mismatches = 0;

        for (int k = 0; k <= steps; ++k)
        {
            // The cast keeps this from being an integer division, and k = steps includes the upper
            // end. 1024 is a length limit, well above any text here, so nothing is cut off.
            const auto shown = host.getText ((float) k / steps, 1024);
            const auto readBack = host.getText (host.getValueForText (shown), 1024);
            // The count goes up only on a mismatch. The first three are printed and the rest just
            // counted, so a broken format does not flood the log.
            if (readBack != shown && ++mismatches <= 3)
                ADD_FAILURE() << '"' << shown << "\" reads back as \"" << readBack << '"';
        }

        EXPECT_EQ (mismatches, 0);
    }
}

TEST (ParamLayout, HostTextsAcceptUnitsWithOrWithoutSpaceInAnyCase)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // A number without a unit is read in the parameter's own: "220" as hertz, "1.1" as seconds,
    // "85" as percent. For the wave shape the word picks the half: "saw 40%" is (1 - 0.4) / 2 =
    // 0.3, and "pulse 50%" is (1 + 0.5) / 2 = 0.75.
    const Case cases[] {
        { "depth", "3.8 kHz", 3800.0f },
        { "depth", "3.8khz", 3800.0f },
        { "depth", "3.8 KHZ", 3800.0f },
        { "depth", "10 kHz", 10000.0f },
        { "depth", "775 Hz", 775.0f },
        { "surface", "220 Hz", 220.0f },
        { "surface", "220hz", 220.0f },
        { "surface", "220 HZ", 220.0f },
        { "surface", "220", 220.0f },
        { "surface", "1.5 kHz", 1500.0f },
        { "fA", "50 ms", 0.05f },
        { "fA", "50MS", 0.05f },
        { "r", "1.10 s", 1.1f },
        { "r", "1.1S", 1.1f },
        { "r", "1.1", 1.1f },
        { "r", "250 ms", 0.25f },
        { "levA", "85%", 0.85f },
        { "levA", "85 %", 0.85f },
        { "levA", "85", 0.85f },
        { "detB", "7 ct", 7.0f },
        { "detB", "7CT", 7.0f },
        { "waveA", "saw 40%", 0.3f },
        { "waveA", "SAW 40%", 0.3f },
        { "waveA", "Saw40%", 0.3f },
        { "waveA", "pulse 50%", 0.75f },
        { "waveA", "Pulse 50 %", 0.75f },
        { "waveA", "saw 100%", 0.0f },
        { "waveA", "pulse 100%", 1.0f },
    };

    SurlaAudioProcessor processor;
    for (const auto& c : cases)
    {
        auto& parameter = hostParameter (processor, c.id);
        // The host interface answers with a proportion, so it is mapped back to real units before
        // comparing.
        const auto value = parameter.convertFrom0to1 (asHost (parameter).getValueForText (c.text));
        // The tolerance is a share of the range's span: about 2 Hz for depth, which runs from 60
        // to 10000.
        EXPECT_NEAR (value, c.value, 2.0e-4f * (parameter.range.end - parameter.range.start))
            << c.id << " \"" << c.text << '"';
    }
}

TEST (ParamLayout, HostTextsOutsideTheRangeClampAndTextsWithoutANumberKeepTheDefault)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // "50 Hz" lies below depth's range and gives its lower end, 60. "loud", "saw" and the empty
    // text hold no number and give the default, as do "inf" and "--5", which are not accepted as
    // numbers. "+.5e2" is accepted: 50 percent, or 0.5.
    const Case cases[] {
        { "depth", "50 Hz", 60.0f }, { "depth", "20 kHz", 10000.0f }, { "a", "0 ms", 0.004f },
        { "r", "9 s", 6.0f },        { "widthA", "0%", 0.1f },        { "detB", "-5 ct", 0.0f },
        { "levA", "loud", 0.85f },   { "depth", "", 3800.0f },        { "waveA", "saw", 0.3f },
        { "levA", "inf", 0.85f },    { "levA", "--5", 0.85f },        { "levA", "+.5e2", 0.5f },
        // Exponents past a double's range, of any length, read as the end of the range they point at.
        { "depth", "1e400 Hz", 10000.0f },
        { "depth", "1e3777777777777777777777777778 Hz", 10000.0f },
        { "r", "-1e3777777777777777777777777778 s", 0.05f },
        { "levA", "5e-3777777777777777777777777778", 0.0f },
    };

    SurlaAudioProcessor processor;
    for (const auto& c : cases)
    {
        auto& parameter = hostParameter (processor, c.id);
        const auto value = parameter.convertFrom0to1 (asHost (parameter).getValueForText (c.text));
        // Tighter than in the test above, at 0.1 Hz for depth, since most results expected here
        // are range ends or defaults.
        EXPECT_NEAR (value, c.value, 1.0e-5f * parameter.range.end) << c.id << " \"" << c.text << '"';
    }
}

TEST (ParamLayout, LogarithmicRangesMapProportionsGeometricallyBothWays)
{
    // Halfway is the geometric mean, sqrt (60 * 10000) = 774.6. The other way, 3800 lies at ln
    // (3800 / 60) / ln (10000 / 60) = 4.148 / 5.116 = 0.8109.
    const auto depth = SurlaParam::makeLogRange (60.0f, 10000.0f);
    EXPECT_NEAR (depth.convertFrom0to1 (0.5f), 774.6f, 0.1f);
    EXPECT_NEAR (depth.convertTo0to1 (3800.0f), 0.8109f, 1.0e-4f);

    // Here the mean is sqrt (0.05 * 6) = 0.5477.
    const auto release = SurlaParam::makeLogRange (0.05f, 6.0f);
    EXPECT_NEAR (release.convertFrom0to1 (0.5f), 0.5477f, 1.0e-4f);

    for (const auto& row : SurlaParam::table())
    {
        if (! isLogarithmic (row))
            continue;

        SCOPED_TRACE (row.id);
        const auto range = SurlaParam::rangeFor (row);
        const auto lo = row.minValue, hi = row.maxValue;

        // Tolerances scale with the expected value, because the rows run from milliseconds to
        // kilohertz and one fixed figure could not suit both.
        EXPECT_NEAR (range.convertFrom0to1 (0.0f), lo, lo * 1.0e-6f);
        EXPECT_NEAR (range.convertFrom0to1 (1.0f), hi, hi * 1.0e-6f);
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), std::sqrt (lo * hi), std::sqrt (lo * hi) * 1.0e-5f);
        // A quarter of the way multiplies lo by the fourth root of hi / lo: for 60 to 10000 that
        // is 60 * 3.593, about 216.
        EXPECT_NEAR (range.convertFrom0to1 (0.25f), lo * std::pow (hi / lo, 0.25f), lo * 1.0e-4f);

        EXPECT_NEAR (range.convertTo0to1 (lo), 0.0f, 1.0e-6f);
        EXPECT_NEAR (range.convertTo0to1 (hi), 1.0f, 1.0e-6f);
        // Values outside the range must land exactly on 0 or 1. The bare logarithm would give a
        // negative proportion for half of lo and one above 1 for twice hi.
        EXPECT_EQ (range.convertTo0to1 (lo * 0.5f), 0.0f);
        EXPECT_EQ (range.convertTo0to1 (hi * 2.0f), 1.0f);

        // Goes from proportion to value and back, so the two directions must be inverses of each
        // other between the ends as well.
        for (const auto proportion : { 0.1f, 0.37f, 0.5f, 0.81f, 0.99f })
            EXPECT_NEAR (range.convertTo0to1 (range.convertFrom0to1 (proportion)), proportion, 2.0e-6f);
    }
}

// Takes the rows the logarithmic test skips, so a new format counts as linear unless isLogarithmic
// names it.
TEST (ParamLayout, OtherRangesAreLinear)
{
    for (const auto& row : SurlaParam::table())
    {
        if (isLogarithmic (row))
            continue;

        SCOPED_TRACE (row.id);
        const auto range = SurlaParam::rangeFor (row);
        // EXPECT_FLOAT_EQ allows four units in the last place, enough for the rounding of a
        // differently ordered sum.
        for (const auto proportion : { 0.0f, 0.25f, 0.5f, 1.0f })
            EXPECT_FLOAT_EQ (range.convertFrom0to1 (proportion),
                             row.minValue + proportion * (row.maxValue - row.minValue));
    }
}
