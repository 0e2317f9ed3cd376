// SPDX-License-Identifier: AGPL-3.0-or-later
// The voices as they render side by side in vector lanes, against the plain per-sample voice they
// replace: the same patches, notes, pressure and pedal at the same seeds must sound the same.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "engine/simd/ScopedIeeeArithmetic.h"
#include "engine/voice/SurlaSynthesiser.h"
#include "engine/voice/SurlaVoice.h"
#include "presets/FactoryPresets.h"
#include "presets/Randomizer.h"
#include "support/Render.h"
#include "tests/support/ReferenceVoice.h"
#include "tests/support/Targets.h"

namespace
{
constexpr double rates[] { 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr int blockSizes[] { 1, 3, 32, 64, 100, 256, 441, 1024, 4096 };
constexpr double seconds = 1.0;

// The quantiser turns a rounding difference into a whole step; any other difference stays far below
// this.
constexpr float stepFlip = 1.0e-4f;

/** Eight plain voices in the framework's synthesiser, with spread slots of their own. It steals
    the same voices as the instrument's synthesiser (SynthesiserTest shows it). */
struct ReferenceBank
{
    ReferenceBank (SharedLFOs& lfos, SurlaAudioProcessor& parameters)
    {
        for (int i = 0; i < 8; ++i)
            synth.addVoice (new ReferenceVoice (parameters.params, lfos, spreadSlot));
        synth.addSound (new SurlaSound());
    }

    void prepare (double rate)
    {
        synth.setCurrentPlaybackSampleRate (rate);
        for (int i = 0; i < synth.getNumVoices(); ++i)
            dynamic_cast<ReferenceVoice*> (synth.getVoice (i))->prepare (rate);
    }

    int spreadSlot = 0;
    juce::Synthesiser synth;
};

/** The instrument's synthesiser with its eight lane voices. */
struct LaneBank
{
    LaneBank (SharedLFOs& lfos, SurlaAudioProcessor& parameters)
        : synth (parameters.params, lfos)
    {
    }

    void prepare (double rate) { synth.prepare (rate); }

    SurlaSynthesiser synth;
};

/** The two kinds of voice playing the same score from the same state. */
struct Comparison
{
    explicit Comparison (double rate)
        : sampleRate (rate)
    {
        parameters.setRandomSeed (1); // for the processor's own generator; its voices are not used
        reference.prepare (rate);
        lanes.prepare (rate);
    }

    /** Seeds voice i of both banks alike. */
    void seed (juce::int64 base)
    {
        for (int i = 0; i < 8; ++i)
        {
            dynamic_cast<ReferenceVoice*> (reference.synth.getVoice (i))->setRandomSeed (base + i);
            dynamic_cast<SurlaVoice*> (lanes.synth.getVoice (i))->setRandomSeed (base + i);
        }
    }

    /** Plays the score in blocks of blockSize through both banks. */
    void play (const juce::MidiBuffer& score, int numSamples, int blockSize)
    {
        ScopedIeeeArithmetic ieee; // as the processor renders
        expected.setSize (2, numSamples);
        actual.setSize (2, numSamples);
        expected.clear();
        actual.clear();
        lfos.prepare (blockSize);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, numSamples - start);
            juce::MidiBuffer midi;
            for (const auto event : score)
                if (event.samplePosition >= start && event.samplePosition < start + n)
                    midi.addEvent (event.getMessage(), event.samplePosition - start);

            lfos.process (n, sampleRate, parameters.params.load<SurlaParam::row ("pwm")>());
            juce::AudioBuffer<float> a (expected.getArrayOfWritePointers(), 2, start, n);
            juce::AudioBuffer<float> b (actual.getArrayOfWritePointers(), 2, start, n);
            reference.synth.renderNextBlock (a, midi, 0, n);
            lanes.synth.renderNextBlock (b, midi, 0, n);
        }
    }

    double sampleRate;
    SurlaAudioProcessor parameters;
    SharedLFOs lfos;
    ReferenceBank reference { lfos, parameters };
    LaneBank lanes { lfos, parameters };
    juce::AudioBuffer<float> expected, actual;
};

/** A second of playing: chords of up to eleven notes (so voices are stolen), single notes,
    repeated notes, polyphonic aftertouch and channel pressure, and the sustain pedal. */
juce::MidiBuffer score (double rate, juce::int64 seed)
{
    juce::Random random (seed);
    juce::MidiBuffer midi;
    const auto at = [rate] (double t) { return (int) (t * rate); };
    std::vector<int> held;

    for (double t = 0.0; t < seconds - 0.1; t += 0.05 + 0.15 * random.nextDouble())
    {
        const auto pick = random.nextInt (100);
        if (pick < 35)
        {
            for (int k = 0, count = 1 + random.nextInt (11); k < count; ++k)
            {
                const auto note = 28 + random.nextInt (72);
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))),
                               at (t));
                held.push_back (note);
            }
        }
        else if (pick < 65 && ! held.empty())
        {
            const auto k = (size_t) random.nextInt ((int) held.size());
            midi.addEvent (juce::MidiMessage::noteOff (1, held[k]), at (t));
            held.erase (held.begin() + (long) k);
        }
        else if (pick < 75 && ! held.empty())
        {
            midi.addEvent (juce::MidiMessage::aftertouchChange (
                               1, held[(size_t) random.nextInt ((int) held.size())], random.nextInt (128)),
                           at (t));
        }
        else if (pick < 85)
        {
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, random.nextInt (128)), at (t));
        }
        else
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), at (t));
        }
    }

    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), at (seconds - 0.1));
    for (auto note : held)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), at (seconds - 0.1));
    return midi;
}

struct Case
{
    juce::String name;
    SurlaPresets::Preset patch;
    double rate;
    int blockSize;
    juce::int64 seed;
};

struct Figures
{
    double differenceDb; // RMS of the difference over the reference's RMS, in dB
    int stepFlips, samples;
};

Figures compare (const Case& c)
{
    Comparison comparison (c.rate);
    SurlaPresets::write (comparison.parameters.apvts, c.patch);
    comparison.seed (c.seed);

    const auto numSamples = (int) (seconds * c.rate);
    comparison.play (score (c.rate, c.seed), numSamples, c.blockSize);

    const auto quantised = comparison.parameters.params.load<SurlaParam::row ("bit")>() > 0.001f;
    double signal = 0.0, difference = 0.0;
    int flips = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* expected = comparison.expected.getReadPointer (ch);
        const auto* actual = comparison.actual.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto d = actual[i] - expected[i];
            signal += (double) expected[i] * expected[i];
            if (std::abs (d) > stepFlip && quantised)
                ++flips;
            else
                difference += (double) d * d;
        }
    }

    EXPECT_TRUE (test::allFinite (comparison.actual));
    EXPECT_GT (signal, 0.0) << "the score made no sound";
    const auto db = 10.0 * std::log10 (juce::jmax (difference, 1.0e-30) / juce::jmax (signal, 1.0e-30));
    return { db, flips, 2 * numSamples };
}

/** The lane voices alone playing a case's score: the voices' bus. */
juce::AudioBuffer<float> renderLanes (const Case& c)
{
    Comparison comparison (c.rate);
    SurlaPresets::write (comparison.parameters.apvts, c.patch);
    comparison.seed (c.seed);

    const auto numSamples = (int) (seconds * c.rate);
    const auto midi = score (c.rate, c.seed);
    ScopedIeeeArithmetic ieee;
    juce::AudioBuffer<float> bus (2, numSamples);
    bus.clear();
    comparison.lfos.prepare (c.blockSize);
    for (int start = 0; start < numSamples; start += c.blockSize)
    {
        const auto n = juce::jmin (c.blockSize, numSamples - start);
        juce::MidiBuffer block;
        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + n)
                block.addEvent (event.getMessage(), event.samplePosition - start);
        comparison.lfos.process (n, c.rate, comparison.parameters.params.load<SurlaParam::row ("pwm")>());
        juce::AudioBuffer<float> part (bus.getArrayOfWritePointers(), 2, start, n);
        comparison.lanes.synth.renderNextBlock (part, block, 0, n);
    }
    return bus;
}

/** A patch with the sub sine at a level of its own (patches leave it as it is). */
SurlaPresets::Preset withSub (SurlaPresets::Preset patch, float sub)
{
    patch["sub"] = sub;
    return patch;
}

std::vector<Case> factoryCases (double rate)
{
    std::vector<Case> cases;
    const auto& bank = SurlaPresets::factory();
    for (size_t i = 0; i < bank.size(); ++i)
        cases.push_back ({ SurlaPresets::factoryNames()[i], withSub (bank[i], 0.3f * (float) (i % 4)), rate,
                           blockSizes[(i + (size_t) rate) % std::size (blockSizes)],
                           (juce::int64) (100 + i) });
    return cases;
}

std::vector<Case> randomCases (int first, int count)
{
    std::vector<Case> cases;
    for (int k = first; k < first + count; ++k)
    {
        juce::Random random (k);
        auto patch = SurlaPresets::drawRandom (random);
        patch["sub"] = random.nextFloat();
        patch["out"] = 0.75f;
        cases.push_back ({ "random " + juce::String (k), patch, rates[k % 4],
                           blockSizes[(size_t) k % std::size (blockSizes)], (juce::int64) (1000 + k) });
    }
    return cases;
}

/** Runs the cases, checks each, and prints the group's worst figures. */
void check (const std::vector<Case>& cases, const char* group)
{
    Figures worst { -1000.0, 0, 1 };
    juce::String worstName;
    int flips = 0, samples = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (
            (c.name + " at " + juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blockSize))
                .toStdString());
        const auto f = compare (c);
        EXPECT_LT (f.differenceDb, -90.0);
        EXPECT_LT (f.stepFlips, f.samples / 1000) << "quantiser steps rounded the other way";
        flips += f.stepFlips;
        samples += f.samples;
        if (f.differenceDb > worst.differenceDb)
        {
            worst = f;
            worstName = c.name + " at " + juce::String (c.rate) + " Hz";
        }
    }
    std::printf ("%s: %d cases, worst difference %.1f dB (%s), quantiser step flips %d of %d samples\n",
                 group, (int) cases.size(), worst.differenceDb, worstName.toRawUTF8(), flips, samples);
}
} // namespace

class FactoryPatchesAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (FactoryPatchesAtRate, TheLaneVoicesSoundLikeThePlainVoice)
{
    check (factoryCases (GetParam()), ("factory at " + juce::String (GetParam())).toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (VoiceReference, FactoryPatchesAtRate, ::testing::ValuesIn (rates),
                          [] (const ::testing::TestParamInfo<double>& rate)
                          { return std::to_string ((int) rate.param); });

class RandomPatches : public ::testing::TestWithParam<int>
{
};

TEST_P (RandomPatches, TheLaneVoicesSoundLikeThePlainVoice)
{
    check (randomCases (GetParam() * 50, 50), ("random from " + juce::String (GetParam() * 50)).toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (VoiceReference, RandomPatches, ::testing::Range (0, 4));

TEST (VoiceExactness, EveryInstructionSetRendersTheSameBits)
{
    // Chords that steal voices, releases that end inside blocks, pressure and pedal, at four
    // rates and blocks of 1 to 4096 samples: the first instruction set's bus is the one every other
    // must give to the bit.
    auto cases = factoryCases (48000.0);
    const auto random = randomCases (2000, 12);
    cases.insert (cases.end(), random.begin(), random.end());

    std::vector<juce::AudioBuffer<float>> first;
    test::forEachTarget (
        [&]
        {
            for (size_t k = 0; k < cases.size(); ++k)
            {
                const auto& c = cases[k];
                SCOPED_TRACE ((c.name + " at " + juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blockSize))
                                  .toStdString());
                auto bus = renderLanes (c);
                if (first.size() <= k)
                {
                    first.push_back (std::move (bus));
                    continue;
                }
                int differing = 0;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < bus.getNumSamples(); ++i)
                        differing += std::memcmp (bus.getReadPointer (ch) + i, first[k].getReadPointer (ch) + i,
                                                  sizeof (float))
                                     != 0;
                EXPECT_EQ (differing, 0) << "samples that differ from the first instruction set's";
            }
        });
    EXPECT_EQ (first.size(), cases.size());
}

TEST (VoiceReference, EveryInstructionSetSoundsLikeThePlainVoice)
{
    auto cases = factoryCases (48000.0);
    const auto random = randomCases (1000, 12);
    cases.insert (cases.end(), random.begin(), random.end());
    test::forEachTarget (
        [&] (std::int64_t target)
        { check (cases, (juce::String ("instruction set ") + SimdTargets::targetName (target)).toRawUTF8()); });
}
