// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/PluginProcessor.h"
#include "engine/SurlaSynthesiser.h"

namespace
{
// Feeds the same random MIDI to two eight-voice synthesisers, JUCE's own and SurlaSynthesiser, and
// requires that after each block every voice slot holds the same note in both. Rig builds both
// sides alike from silent TailVoice voices and one sound that accepts every note and channel, so
// the two sides differ only in the synthesiser class.
struct AnySound : juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

// A silent voice with a release of a few samples, so that released and held notes coexist.
struct TailVoice : juce::SynthesiserVoice
{
    bool canPlaySound (juce::SynthesiserSound*) override { return true; }
    // Cancels a countdown left from the previous note; otherwise a restarted voice would be
    // cleared while its new note is held.
    void startNote (int, float, juce::SynthesiserSound*, int) override { tail = -1; }
    void stopNote (float, bool allowTailOff) override
    {
        if (allowTailOff)
            tail = 40;
        else
            clearCurrentNote();
    }
    bool isVoiceActive() const override { return getCurrentlyPlayingNote() >= 0; }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int, int numSamples) override
    {
        // A held note has tail at -1 and skips the countdown. With 16-sample blocks a release runs
        // 40, 24, 8, -8, so the third block frees the voice.
        if (tail >= 0 && (tail -= numSamples) <= 0)
        {
            tail = -1;
            clearCurrentNote();
        }
    }
    using juce::SynthesiserVoice::renderNextBlock;

    int tail = -1;
};

// Our synthesiser needs the parameters and modulators its lanes read; this one has no lane voices.
struct LaneInputs
{
    SurlaAudioProcessor processor;
    SharedLFOs lfos;
};

// Bases are constructed in the order listed, so processor and lfos exist before the synthesiser's
// constructor is handed them.
struct WithLanes : LaneInputs, SurlaSynthesiser
{
    WithLanes()
        : SurlaSynthesiser (processor.params, lfos)
    {
    }
};

template <typename Synth> struct Rig
{
    Rig()
    {
        for (int i = 0; i < 8; ++i)
            synth.addVoice (new TailVoice());
        synth.addSound (new AnySound());
        synth.setCurrentPlaybackSampleRate (48000.0);
    }

    // One entry per voice slot, -1 for a free one, so comparing two of these also compares which
    // voice took which note.
    std::vector<int> notes() const
    {
        std::vector<int> result;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            result.push_back (synth.getVoice (i)->getCurrentlyPlayingNote());
        return result;
    }

    Synth synth;
};
} // namespace

TEST (Synthesiser, StealsTheSameVoicesAsTheFrameworkSynthesiser)
{
    Rig<juce::Synthesiser> reference;
    Rig<WithLanes> ours;
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, 16);
    int steals = 0;

    for (int step = 0; step < 20000; ++step)
    {
        juce::MidiBuffer midi;
        const auto pick = random.nextInt (100);
        // 24 different notes compete for eight voices, which keeps them all busy often enough to
        // force steals.
        const auto note = 36 + random.nextInt (24);
        if (pick < 55)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        else if (pick < 90)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        else if (pick < 95)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), 0);
        else
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        const auto allBusy = [] (const std::vector<int>& n)
        { return std::find (n.begin(), n.end(), -1) == n.end(); };
        // Counted before rendering, while the voices still show the state that the new note will
        // meet.
        steals += pick < 55 && allBusy (ours.notes());

        reference.synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
        ours.synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
        ASSERT_EQ (ours.notes(), reference.notes()) << "step " << step;
    }

    EXPECT_GT (steals, 1000); // the comparison covered plenty of steals
}
