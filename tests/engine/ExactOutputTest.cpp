// SPDX-License-Identifier: AGPL-3.0-or-later
// The whole processor's output, the same to the bit whichever instruction set it runs: in the exact
// mode everything, and by default everything but the reverb's FFTW transforms (which choose their
// own vector code by processor, and are compared across processors by the emulated tests).

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "engine/reverb/SpectralMultiplyAdd.h"
#include "engine/simd/SimdTargets.h"
#include "presets/FactoryPresets.h"
#include "presets/Randomizer.h"
#include "support/Render.h"
#include "tests/support/Targets.h"

namespace
{
/** Two seconds of a chord, an arpeggio that steals voices, pressure, pedal and releases. */
juce::MidiBuffer phrase (double rate)
{
    juce::MidiBuffer midi;
    const auto at = [rate] (double t) { return test::samples (t, rate); };
    for (const auto note : { 48, 55, 60, 64 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), at (0.0));
    for (int k = 0; k < 7; ++k)
        midi.addEvent (juce::MidiMessage::noteOn (1, 67 + 2 * k, (juce::uint8) (50 + 10 * k)), at (0.2 + 0.07 * k));
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 90), at (0.5));
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), at (0.6));
    for (const auto note : { 48, 55, 60, 64 })
        midi.addEvent (juce::MidiMessage::noteOff (1, note), at (0.8));
    for (int k = 0; k < 7; ++k)
        midi.addEvent (juce::MidiMessage::noteOff (1, 67 + 2 * k), at (0.9));
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), at (1.2));
    return midi;
}

struct Case
{
    const char* name;
    double rate;
    int blockSize;
    int patch; // a factory patch, or -1 for a random one
};

juce::AudioBuffer<float> render (const Case& c, bool exact)
{
    SurlaAudioProcessor processor;
    if (c.patch >= 0)
    {
        SurlaPresets::write (processor.apvts, SurlaPresets::factory()[(size_t) c.patch]);
    }
    else
    {
        juce::Random random (c.blockSize);
        SurlaPresets::write (processor.apvts, SurlaPresets::drawRandom (random));
    }
    processor.setRandomSeed (3);
    processor.setExactOutput (exact);
    processor.prepareToPlay (c.rate, c.blockSize);
    return test::render (processor, phrase (c.rate), test::samples (2.0, c.rate), c.blockSize);
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

const Case cases[] { { "VEZOZID", 48000.0, 256, 0 }, { "Noizy", 44100.0, 37, 15 }, { "random", 96000.0, 64, -1 },
                     { "Strings", 22050.0, 1024, 17 } };
} // namespace

TEST (ExactOutput, TheExactModeGivesTheSameBitsWithEveryInstructionSet)
{
    // Every instruction set either the voices or the reverb's multiply-adds are compiled for.
    const auto targets = SimdTargets::availableTargets (SurlaSimd::compiledTargets() | SpectralMultiplyAdd::compiledTargets());
    std::vector<juce::AudioBuffer<float>> first;
    test::forEachTarget (targets,
                         [&]
                         {
                             for (size_t k = 0; k < std::size (cases); ++k)
                             {
                                 SCOPED_TRACE (cases[k].name);
                                 auto output = render (cases[k], true);
                                 EXPECT_TRUE (test::allFinite (output));
                                 if (first.size() <= k)
                                     first.push_back (std::move (output));
                                 else
                                     EXPECT_TRUE (sameBits (output, first[k]));
                             }
                         });
}

TEST (ExactOutput, TheExactModeSoundsAsTheDefaultToTheLastFewBits)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto exact = render (c, true), fast = render (c, false);
        double signal = 0.0, difference = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < exact.getNumSamples(); ++i)
            {
                const double e = exact.getSample (ch, i), f = fast.getSample (ch, i);
                signal += f * f;
                difference += (e - f) * (e - f);
            }
        ASSERT_GT (signal, 0.0);
        EXPECT_LT (10.0 * std::log10 (std::max (difference, 1.0e-30) / signal), -110.0);
    }
}
