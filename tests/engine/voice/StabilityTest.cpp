// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "engine/voice/SurlaVoice.h"

#include "params/ParamTable.h"
#include "support/Render.h"
#include "tests/support/Parameters.h"

namespace
{
// Plays a crowded, hard-hit score through a whole processor at parameter extremes, and checks that
// the output stays finite and its peak under 2. A grid of settings, sample rates and block sizes
// feeds the one parameterised test. Each case sets the whole parameter table before rendering;
// automation then draws new values after each block from the same generator, whose fixed seed
// repeats the sequence from run to run.
enum class Extreme
{
    allMin,
    allMax,
    alternating, // even rows at their minimum, odd rows at their maximum
    alternatingInverse,
    automation // a new random setting of every parameter before each block
};

const char* nameOf (Extreme e)
{
    switch (e)
    {
        case Extreme::allMin:
            return "every parameter at its minimum";
        case Extreme::allMax:
            return "every parameter at its maximum";
        case Extreme::alternating:
            return "even rows at minimum, odd rows at maximum";
        case Extreme::alternatingInverse:
            return "even rows at maximum, odd rows at minimum";
        case Extreme::automation:
            return "every parameter jumping each block";
    }
    return "";
}

// Even and odd go by a row's position in the table, so inserting a row swaps the extremes of those
// after it in the alternating cases.
void setAll (juce::AudioProcessorValueTreeState& state, Extreme e, juce::Random& random)
{
    const auto& rows = SurlaParam::table();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto even = i % 2 == 0;
        auto toMax = false;
        switch (e)
        {
            case Extreme::allMin:
                toMax = false;
                break;
            case Extreme::allMax:
                toMax = true;
                break;
            case Extreme::alternating:
                toMax = ! even;
                break;
            case Extreme::alternatingInverse:
                toMax = even;
                break;
            case Extreme::automation:
                // Takes a normalised value, whereas the set below is given the row's own minimum
                // or maximum. About half the draws land exactly on 0 or 1, the rest anywhere in
                // [0, 1), so full-range jumps stay frequent.
                state.getParameter (row.id)->setValueNotifyingHost (
                    random.nextBool() ? (float) random.nextInt (2) : random.nextFloat());
                continue;
        }
        test::set (state, row.id, toMax ? row.maxValue : row.minValue);
    }
}

/** Loud and quiet notes at both ends of the keyboard, pressure, the sustain pedal, releases and
    enough notes to steal voices.
*/
juce::MidiBuffer hardPlaying (double sampleRate)
{
    const auto at = [sampleRate] (double seconds) { return test::samples (seconds, sampleRate); };
    juce::MidiBuffer score;
    for (const auto note : { 0, 24, 60, 96, 127 })
        score.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    for (const auto note : { 12, 36, 72 })
        score.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 1), at (0.05));
    score.addEvent (juce::MidiMessage::aftertouchChange (1, 127, 127), at (0.3));
    score.addEvent (juce::MidiMessage::channelPressureChange (1, 127), at (0.31));
    score.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), at (0.4));
    // The pedal went down at 0.4 s and lifts at 0.7 s, so these note-offs arrive while it is held.
    for (const auto note : { 0, 24, 60, 96, 127, 12, 36, 72 })
        score.addEvent (juce::MidiMessage::noteOff (1, note), at (0.5));
    score.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), at (0.7));
    // Ten notes, 30 to 93, one sample apart and alternately loud and quiet: more than there are
    // voices. They get no note-off and are still held when the render ends.
    for (int k = 0; k < 10; ++k)
        score.addEvent (juce::MidiMessage::noteOn (1, 30 + 7 * k, k % 2 == 0 ? 1.0f : 0.05f), at (0.8) + k);
    return score;
}

struct StabilityCase
{
    double sampleRate;
    int blockSize;
    Extreme setting;
};

std::ostream& operator<< (std::ostream& os, const StabilityCase& c)
{
    return os << nameOf (c.setting) << " at " << c.sampleRate << " Hz in blocks of " << c.blockSize;
}

// The names are indexed by the enum's value, so their order must match Extreme. GoogleTest wants
// unique names of letters, digits and underscores, hence the rate cast to int: AllMin_44100Hz_3,
// with no decimal point.
std::string caseName (const ::testing::TestParamInfo<StabilityCase>& info)
{
    const auto& c = info.param;
    const char* names[] { "AllMin", "AllMax", "Alternating", "AlternatingInverse", "Automation" };
    return names[(int) c.setting] + std::string ("_") + std::to_string ((int) c.sampleRate) + "Hz_" +
           std::to_string (c.blockSize);
}

std::vector<StabilityCase> grid()
{
    std::vector<StabilityCase> cases;
    for (const auto setting : { Extreme::allMin, Extreme::allMax, Extreme::alternating,
                                Extreme::alternatingInverse, Extreme::automation })
    {
        for (const auto blockSize : { 3, 37, 1000 })
            cases.push_back ({ 44100.0, blockSize, setting });
        for (const auto blockSize : { 7, 333, 1000 })
            cases.push_back ({ 192000.0, blockSize, setting });
    }
    cases.push_back ({ 44100.0, 1, Extreme::automation }); // a new setting before every sample
    return cases;
}
} // namespace

class ExtremeSettings : public ::testing::TestWithParam<StabilityCase>
{
};

TEST_P (ExtremeSettings, OutputStaysFiniteAndBounded)
{
    const auto c = GetParam();
    SCOPED_TRACE (nameOf (c.setting));
    auto processor = test::makeProcessor (c.sampleRate, c.blockSize, 23);
    juce::Random random (99);
    setAll (processor->apvts, c.setting, random);

    const auto length = test::samples (1.2, c.sampleRate);
    auto finite = true;
    auto largest = 0.0f;
    test::render (*processor, hardPlaying (c.sampleRate), length, c.blockSize, 2,
                  [&] (int, const juce::AudioBuffer<float>& block)
                  {
                      // Tracked apart from the peak because a NaN compares false with everything
                      // and could slip through the maximum below.
                      finite = finite && test::allFinite (block);
                      largest = juce::jmax (largest, test::peak (block, 0), test::peak (block, 1));
                      // Runs once a block has been measured, so the new values apply from the next
                      // one; the first block uses the setting made before the render.
                      if (c.setting == Extreme::automation)
                          setAll (processor->apvts, c.setting, random);
                  });

    // The bus compressor holds even eight loud voices below 1; an unstable filter or a runaway
    // gain goes far past 2.
    EXPECT_TRUE (finite);
    EXPECT_LT (largest, 2.0f);
}

INSTANTIATE_TEST_SUITE_P (Grid, ExtremeSettings, ::testing::ValuesIn (grid()), caseName);
