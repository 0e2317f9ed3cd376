// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/PluginProcessor.h"
#include "engine/voice/SurlaSynthesiser.h"
#include "tests/support/Parameters.h"

namespace
{
// A low rate keeps the shortest release (about 0.2 s) to a few blocks, so that released and held
// notes coexist and voices also come free between steals.
constexpr double rate = 8000.0;
constexpr int blockSize = 256;

/** The framework's own synthesiser with the instrument's voices, each rendering its lane alone. */
struct FrameworkRig
{
    FrameworkRig (const ParamRefs& params, const SharedLFOs& lfos)
        : lanes (params, lfos)
    {
        for (int lane = 0; lane < numVoices; ++lane)
            synth.addVoice (new SurlaVoice (lanes, lane));
        synth.addSound (new SurlaSound());
        synth.setCurrentPlaybackSampleRate (rate);
        lanes.prepare (rate);
    }

    VoiceLanes lanes;
    juce::Synthesiser synth;
};

/** The instrument's synthesiser. */
struct InstrumentRig
{
    InstrumentRig (const ParamRefs& params, const SharedLFOs& lfos)
        : synth (params, lfos)
    {
        synth.prepare (rate);
    }

    SurlaSynthesiser synth;
};

std::vector<int> notes (const juce::Synthesiser& synth)
{
    std::vector<int> result;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        result.push_back (synth.getVoice (i)->getCurrentlyPlayingNote());
    return result;
}
} // namespace

TEST (Synthesiser, StealsTheSameVoicesAsTheFrameworkSynthesiser)
{
    SurlaAudioProcessor parameters; // the parameters both read, with the shortest release
    test::set (parameters.apvts, { { "a", 0.004f }, { "r", 0.05f } });
    SharedLFOs lfos;
    lfos.prepare (blockSize);

    FrameworkRig reference (parameters.params, lfos);
    InstrumentRig ours (parameters.params, lfos);
    for (int lane = 0; lane < numVoices; ++lane)
    {
        reference.lanes.setRandomSeed (lane, lane);
        ours.synth.getLanes().setRandomSeed (lane, lane);
    }

    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, blockSize);
    int steals = 0, freed = 0;

    for (int step = 0; step < 4000; ++step)
    {
        juce::MidiBuffer midi;
        const auto pick = random.nextInt (100);
        const auto note = 36 + random.nextInt (24);
        if (pick < 55)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        else if (pick < 90)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        else if (pick < 95)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), 0);
        else
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        const auto before = notes (ours.synth);
        const auto allBusy = std::find (before.begin(), before.end(), -1) == before.end();
        steals += pick < 55 && allBusy;

        lfos.process (blockSize, rate, 0.2f);
        reference.synth.renderNextBlock (buffer, midi, 0, blockSize);
        ours.synth.renderNextBlock (buffer, midi, 0, blockSize);
        const auto after = notes (ours.synth);
        ASSERT_EQ (after, notes (reference.synth)) << "step " << step;

        // Neither a note-on nor a note-off frees a voice at once: these releases ended.
        for (size_t v = 0; v < after.size(); ++v)
            freed += pick < 90 && before[v] >= 0 && after[v] < 0;
    }

    // The comparison covered plenty of steals and of voices freed by the end of their release.
    EXPECT_GT (steals, 500);
    EXPECT_GT (freed, 400);
}
