// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "support/Render.h"
#include "tests/support/Parameters.h"
#include "tests/support/VoiceRig.h"

namespace
{
// Plays notes on the voice and measures the audio that comes out, covering pitch, envelope times,
// fades, stereo place, quantiser steps and filter opening. Tests of a single voice use a rig whose
// voice is started, stopped and rendered by hand, so state can be read between the steps. Tests of
// stealing, slot order and pressure send a MIDI score through a whole processor instead. In both,
// parameters are set before the note starts, and the output is reduced to a few figures such as
// zero-crossing pitch, windowed peaks, RMS and largest step. Expected values are worked out from
// formulas, with tolerances sized to the measuring method.
constexpr double rate = 48000.0;

/** The voice that is sounding this note, or nullptr. */
const SurlaVoice* voicePlaying (const SurlaAudioProcessor& processor, int note)
{
    // A voice in its release still counts as active, so it is found too. If two voices hold the
    // same note, the lower index wins. The pointer refers to a voice inside the processor and is
    // of use only while that processor lives.
    for (int i = 0; i < numVoices; ++i)
        if (const auto& voice = processor.getVoice (i); voice.isVoiceActive() && voice.getCurrentlyPlayingNote() == note)
            return &voice;
    return nullptr;
}

/** Amplitude envelope of one channel: the largest magnitude in the window starting at each sample. */
std::vector<float> envelopeOf (const juce::AudioBuffer<float>& buffer, int channel, int window)
{
    const auto n = buffer.getNumSamples();
    std::vector<float> envelope ((size_t) n, 0.0f);
    // The window looks forward, so a rise shows up to window - 1 samples early and a fall only
    // once the last loud sample has left it. Tests that time a crossing allow for this in their
    // tolerance. Near the end of the buffer the window shrinks to what is left.
    for (int i = 0; i < n; ++i)
        envelope[(size_t) i] = test::peak (buffer, channel, i, juce::jmin (n, i + window));
    return envelope;
}

/** First index from `from` on where the envelope rises to (or, falling, drops to) the level. */
int firstCrossing (const std::vector<float>& envelope, float level, bool rising, int from = 0)
{
    for (size_t i = (size_t) from; i < envelope.size(); ++i)
        if (rising ? envelope[i] >= level : envelope[i] <= level)
            return (int) i;
    // No crossing gives -1, which the timing tests divide by the rate to about -0.00002 s, far
    // enough from the times they expect to fail the check.
    return -1;
}

// Index of the last sample that is not exactly zero in at least one channel, or -1 for pure
// silence. The exact comparison matters: a release tail near a millionth of full level still
// counts as sound.
int lastNonZero (const juce::AudioBuffer<float>& buffer)
{
    for (int i = buffer.getNumSamples() - 1; i >= 0; --i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (! juce::exactlyEqual (buffer.getSample (ch, i), 0.0f))
                return i;
    return -1;
}

// A negative offAt leaves the note held, so its voice is still active after the render and
// voicePlaying can find it.
juce::MidiBuffer singleNote (int note, float velocity, int onAt = 0, int offAt = -1)
{
    juce::MidiBuffer score;
    score.addEvent (juce::MidiMessage::noteOn (1, note, velocity), onAt);
    if (offAt >= 0)
        score.addEvent (juce::MidiMessage::noteOff (1, note), offAt);
    return score;
}

/** Roughness of a signal: RMS of its first difference over its own RMS, which rises with the
    share of high frequencies.
*/
double brightness (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    // A span of n samples has n - 1 differences, and the loop starts at start + 1 so that it reads
    // nothing before the span. The span needs at least two samples and some sound, or the ratio
    // has no meaning. A pure 440 Hz sine at 48 kHz gives 2 sin (pi x 440 / 48000), about 0.058.
    // Only channel 0 is measured.
    juce::AudioBuffer<float> difference (1, end - start - 1);
    for (int i = start + 1; i < end; ++i)
        difference.setSample (0, i - start - 1, buffer.getSample (0, i) - buffer.getSample (0, i - 1));
    return test::rms (difference, 0) / test::rms (buffer, 0, start, end);
}
} // namespace

struct PitchCase
{
    int note;
    double sampleRate;
    int blockSize;
    // The equal-tempered pitch of the note with A at 440 Hz: note 57 is twelve semitones below 69,
    // hence 220.
    double hz;
};

static std::ostream& operator<< (std::ostream& os, const PitchCase& c)
{
    return os << "note " << c.note << " at " << c.sampleRate << " Hz in blocks of " << c.blockSize;
}

class VoicePitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (VoicePitch, SineSitsOnTheNoteAndTheSawCarriesOnlyTheRandomDetune)
{
    const auto c = GetParam();
    // Pitch is counted over the half second from 0.2 s, which leaves out the attack.
    const auto from = test::samples (0.2, c.sampleRate), to = test::samples (0.7, c.sampleRate);

    auto sine = test::makeProcessor (c.sampleRate, c.blockSize, 31);
    test::set (sine->apvts, test::sineOnly());
    const auto sineOut = test::render (*sine, singleNote (c.note, 1.0f), to, c.blockSize);
    EXPECT_NEAR (test::cents (test::zeroCrossingHz (sineOut, 0, c.sampleRate, from, to), c.hz), 0.0, 0.2);

    auto saw = test::makeProcessor (c.sampleRate, c.blockSize, 32);
    test::set (saw->apvts, test::sawOnly());
    const auto sawOut = test::render (*saw, singleNote (c.note, 1.0f), to, c.blockSize);
    // The saw is held to the detune its own voice reports, not to a fixed pitch, so the draw may
    // differ without breaking the test. At 440 Hz the full 4 cents are only about 1 Hz, hence the
    // tolerance of 0.3 cents.
    auto* voice = voicePlaying (*saw, c.note);
    ASSERT_NE (voice, nullptr);
    const auto detune = voice->getRandomDetune();
    EXPECT_LE (std::abs (detune), 4.0f);
    EXPECT_NEAR (test::cents (test::zeroCrossingHz (sawOut, 0, c.sampleRate, from, to), c.hz), detune, 0.3);
}

INSTANTIATE_TEST_SUITE_P (Grid, VoicePitch,
                          ::testing::Values (PitchCase { 57, 44100.0, 512, 220.0 },
                                             PitchCase { 69, 48000.0, 37, 440.0 },
                                             PitchCase { 81, 96000.0, 32, 880.0 },
                                             PitchCase { 45, 192000.0, 1000, 110.0 }));

TEST (Voice, RandomDetuneSpreadsOverPlusMinusFourCents)
{
    test::VoiceRig rig (rate, 77);
    auto lowest = 0.0f, highest = 0.0f;
    std::set<float> distinct;

    // Each start draws a new detune, with no rendering needed in between. If the draws are uniform
    // over 8 cents, the chance that 300 of them all miss the lowest half cent is (15/16)^300,
    // about 4 in a billion, and the fixed seed keeps the outcome the same from run to run.
    for (int k = 0; k < 300; ++k)
    {
        rig.start (60, 0.8f);
        const auto detune = rig.voice.getRandomDetune();
        ASSERT_LE (std::abs (detune), 4.0f);
        lowest = juce::jmin (lowest, detune);
        highest = juce::jmax (highest, detune);
        distinct.insert (detune);
    }

    EXPECT_LT (lowest, -3.5f);
    EXPECT_GT (highest, 3.5f);
    // Up to 49 repeats are let through, since two draws may land on the same float.
    EXPECT_GT (distinct.size(), 250u);
}

TEST (Voice, SubSoundsAnOctaveBelowTheNote)
{
    auto processor = test::makeProcessor (rate, 256, 12);
    test::set (processor->apvts, test::sineOnly());
    // This second set must follow sineOnly, whose values it overrides. With hull at 0, the sub is
    // left to set the zero crossings: note 69 is 440 Hz, so 220 Hz is expected.
    test::set (processor->apvts, { { "hull", 0.0f }, { "sub", 0.3f } });

    const auto out = test::render (*processor, singleNote (69, 1.0f), test::samples (0.6, rate), 256);
    const auto hz = test::zeroCrossingHz (out, 0, rate, test::samples (0.1, rate), out.getNumSamples());
    EXPECT_NEAR (test::cents (hz, 220.0), 0.0, 0.2);
}

struct AttackCase
{
    // The cases fit seconds = attack x (1.35 - 0.7 x velocity). At velocity 0.5 the factor is 1
    // and 0.4 s stays 0.4 s; at full velocity it is 0.65, giving 0.26 s; at 0.25 it is 1.175, so
    // 0.2 s becomes 0.235 s.
    float attack, velocity, seconds; // attack parameter, note velocity, attack it should take
};

static std::ostream& operator<< (std::ostream& os, const AttackCase& c)
{
    return os << "attack " << c.attack << " s at velocity " << c.velocity;
}

class VoiceAttack : public ::testing::TestWithParam<AttackCase>
{
};

TEST_P (VoiceAttack, RisesAsASquareRootOverTheVelocityScaledAttack)
{
    const auto c = GetParam();
    test::VoiceRig rig (rate);
    test::set (rig.processor.apvts, test::sineOnly());
    test::set (rig.processor.apvts, { { "hull", 0.1f }, { "a", c.attack } });

    rig.start (69, c.velocity);
    const auto out = rig.render (test::samples (c.seconds + 0.3, rate));
    EXPECT_EQ (out.getSample (0, 0), 0.0f) << "a note's first sample is silent";
    EXPECT_EQ (out.getSample (1, 0), 0.0f);

    const auto window = 110; // one cycle of 440 Hz
    const auto envelope = envelopeOf (out, 0, window);
    // The reference level is read 0.1 s after the attack should have ended. The render runs 0.2 s
    // beyond that, so the index and its window stay inside the buffer.
    const auto full = envelope[(size_t) test::samples (c.seconds + 0.1, rate)];

    // sqrt (t / attack) passes a half at a quarter of the attack and 0.9 at 81 % of it.
    const auto tolerance = (window + 48) / rate;
    // For the first case, 0.26 s long, the crossings are due at 0.065 s and 0.2106 s. The
    // tolerance of 158 samples, about 3.3 ms, is the envelope's look-ahead window plus one
    // millisecond. A linear rise would pass a half at 0.13 s and fail.
    EXPECT_NEAR (firstCrossing (envelope, 0.5f * full, true) / rate, 0.25 * c.seconds, tolerance);
    EXPECT_NEAR (firstCrossing (envelope, 0.9f * full, true) / rate, 0.81 * c.seconds, tolerance);
    EXPECT_LE (test::peak (out, 0), full * 1.001f) << "the envelope holds at its peak with sustain 1";
}

INSTANTIATE_TEST_SUITE_P (AttackAndVelocity, VoiceAttack,
                          ::testing::Values (AttackCase { 0.4f, 1.0f, 0.26f },
                                             AttackCase { 0.4f, 0.5f, 0.4f },
                                             AttackCase { 0.2f, 0.25f, 0.235f },
                                             AttackCase { 1.0f, 0.9f, 0.72f }));

TEST (Voice, DecaysToTheSustainLevelWithAThirdOfTheDecayTimeAsTimeConstant)
{
    test::VoiceRig rig (rate);
    test::set (rig.processor.apvts, test::sineOnly());
    test::set (rig.processor.apvts, { { "hull", 0.1f }, { "a", 0.004f }, { "d", 0.3f }, { "s", 0.5f } });

    rig.start (69, 1.0f);
    const auto out = rig.render (test::samples (1.5, rate));
    const auto envelope = envelopeOf (out, 0, 110);

    // The attack is over after 2.6 ms and the decay is slow beside one cycle of the sine, so the
    // largest sample of the first 50 ms stands for the envelope's peak.
    const auto top = test::peak (out, 0, 0, test::samples (0.05, rate));
    // By 1.3 s about thirteen time constants have passed, which leaves only some two millionths of
    // the drop still to go.
    const auto sustained = envelope[(size_t) test::samples (1.3, rate)];
    EXPECT_NEAR (sustained / top, 0.5f, 0.01f);

    // Halfway from the peak (twice the sustain) down to the sustain after ln 2 time constants of
    // 0.1 s each, counted from the attack's end (2.6 ms at full velocity).
    const auto halfway = firstCrossing (envelope, 1.5f * sustained, false, test::samples (0.003, rate));
    EXPECT_NEAR (halfway / rate, 0.0026 + 0.1 * std::log (2.0), (110 + 48) / rate);
}

struct ReleaseCase
{
    float release, sustain, velocity;
    // For release 0.35 at full velocity and sustain 0.5, the time constant is 0.1 s and ln (0.5 /
    // 1e-6) is 13.122, giving 1.3122 s.
    double seconds; // from note-off until the envelope falls below 1e-6
};

static std::ostream& operator<< (std::ostream& os, const ReleaseCase& c)
{
    return os << "release " << c.release << " s, sustain " << c.sustain << ", velocity " << c.velocity;
}

class VoiceRelease : public ::testing::TestWithParam<ReleaseCase>
{
};

TEST_P (VoiceRelease, EndsWhenTheEnvelopeFallsBelowAMillionthAndThenAddsNothing)
{
    const auto c = GetParam();
    test::VoiceRig rig (rate);
    test::set (rig.processor.apvts, test::sineOnly());
    test::set (rig.processor.apvts,
               { { "hull", 0.1f }, { "d", 0.03f }, { "s", c.sustain }, { "r", c.release } });

    rig.start (69, c.velocity);
    // Half a second is about fifty decay time constants, as d is 0.03, so the release starts from
    // the settled sustain level on which the expected time rests.
    rig.render (test::samples (0.5, rate));
    ASSERT_TRUE (rig.voice.isVoiceActive());

    // The second argument asks for a tail: the voice stays active and passes through its release
    // stage. With false it is freed at once and only a short fade remains.
    rig.voice.stopNote (0.0f, true);
    EXPECT_TRUE (rig.voice.isVoiceActive()) << "releasing";
    EXPECT_EQ (rig.voice.getStage(), SurlaVoice::release);

    const auto out = rig.render (test::samples (c.seconds + 0.3, rate), 64);
    EXPECT_FALSE (rig.voice.isVoiceActive());
    EXPECT_EQ (rig.voice.getStage(), SurlaVoice::idle);
    // The end of the voice is read from the audio as the last non-zero sample, to within 2 ms or
    // 96 samples, rather than from the voice's own state.
    EXPECT_NEAR (lastNonZero (out) / rate, c.seconds, 0.002);

    const auto after = rig.render (test::samples (0.2, rate));
    EXPECT_EQ (test::peak (after, 0), 0.0f);
    EXPECT_EQ (test::peak (after, 1), 0.0f);
}

// The release time constant is release / 3.5; the envelope starts from peak x sustain, with the
// peak 0.25 + 0.75 x velocity: seconds = release / 3.5 x ln (peak x sustain / 1e-6).
INSTANTIATE_TEST_SUITE_P (Times, VoiceRelease,
                          ::testing::Values (ReleaseCase { 0.35f, 0.5f, 1.0f, 1.3122 },
                                             ReleaseCase { 1.0f, 0.8f, 0.5f, 3.7492 },
                                             ReleaseCase { 0.05f, 1.0f, 1.0f, 0.1974 }));

TEST (Voice, ANoteReleasedBeforeItSoundsEndsSilently)
{
    test::VoiceRig rig (rate);
    rig.start (60, 1.0f);
    // No sample has been rendered, so the envelope has not left zero and the release has nothing
    // to fade. The voice must still go through a render to become inactive, and that render must
    // add exact silence.
    rig.voice.stopNote (0.0f, true);
    const auto out = rig.render (256);
    EXPECT_FALSE (rig.voice.isVoiceActive());
    EXPECT_EQ (test::peak (out, 0), 0.0f);
    EXPECT_EQ (test::peak (out, 1), 0.0f);
}

TEST (Voice, ACutOffFadesItsLastOutputOutOverFiveMilliseconds)
{
    test::VoiceRig rig (rate);
    test::set (rig.processor.apvts, "wide", 1.0f);
    rig.start (45, 1.0f);
    const auto sounding = rig.render (test::samples (0.3, rate));
    const auto held = sounding.getSample (0, sounding.getNumSamples() - 1);
    // The fade is measured relative to this last sample, so it has to be clearly away from zero.
    // At full width the rig's first note sits hard left, which is why channel 0 is read.
    ASSERT_GT (std::abs (held), 0.01f);

    rig.voice.stopNote (0.0f, false);
    EXPECT_FALSE (rig.voice.isVoiceActive()) << "a cut-off voice is free at once";

    // The voice already reports itself inactive here, yet it still has sound to add, so rendering
    // must not be skipped for inactive voices. Blocks of 100 make the 240-sample fade run across
    // three of them.
    const auto fade = rig.render (test::samples (0.01, rate), 100);
    const auto fadeLength = test::samples (0.005, rate);
    EXPECT_NEAR (fade.getSample (0, 0), held, std::abs (held) / (float) fadeLength * 1.01f);
    EXPECT_NEAR (fade.getSample (0, fadeLength / 2), held * 0.5f, std::abs (held) / (float) fadeLength * 1.01f);
    // A straight line from the held value to zero moves by 1/240 of it per sample. No step may be
    // larger, including those at block edges; the 1 % covers rounding.
    EXPECT_LE (test::largestStep (fade, 0), std::abs (held) / (float) fadeLength * 1.01f);
    EXPECT_EQ (test::peak (fade, 0, fadeLength), 0.0f);
    EXPECT_EQ (test::peak (fade, 1, fadeLength), 0.0f);
}

TEST (Voice, StealingASoundingVoiceMakesNoStep)
{
    // Eight low sines at a steady level change only a little from sample to sample; a ninth note
    // steals one of them. Cutting the stolen note dead would jump by a good part of its level.
    constexpr int blockSize = 256;
    auto processor = test::makeProcessor (rate, blockSize, 13);
    test::set (processor->apvts, test::sineOnly());
    test::set (processor->apvts, { { "hull", 0.3f }, { "a", 0.01f }, { "out", 0.3f } });

    juce::MidiBuffer score;
    for (int k = 0; k < 8; ++k)
        score.addEvent (juce::MidiMessage::noteOn (1, 36 + k, 0.8f), k * 500);
    // Sample 24077 lies 13 samples into its 256-sample block, so the voice is stolen in the middle
    // of a block and not at an edge.
    const auto stealAt = test::samples (0.5, rate) + 77;
    score.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), stealAt);

    int activeBeforeSteal = 0;
    const auto out = test::render (*processor, score, test::samples (0.6, rate), blockSize, 2,
                                   [&] (int start, const juce::AudioBuffer<float>&)
                                   {
                                       // Only blocks that end before the ninth note update the
                                       // count, so the value kept is from the last full block
                                       // before the steal.
                                       if (start + blockSize <= stealAt)
                                           activeBeforeSteal = processor->getNumSoundingVoices();
                                   });
    ASSERT_EQ (activeBeforeSteal, 8);
    ASSERT_NE (voicePlaying (*processor, 48), nullptr) << "the ninth note sounds";
    EXPECT_EQ (processor->getNumSoundingVoices(), 8);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto playing = test::largestStep (out, ch, test::samples (0.3, rate), stealAt);
        // The range starts one sample early to include the step into the stealing sample itself.
        // Its 20 ms also cover the stolen note's 5 ms fade and the new note's attack, about 8 ms
        // at this velocity.
        const auto stealing = test::largestStep (out, ch, stealAt - 1, stealAt + test::samples (0.02, rate));
        ASSERT_GT (playing, 0.0f);
        EXPECT_LT (stealing, 1.5f * playing) << "channel " << ch;
    }
}

TEST (Voice, SuccessiveNotesTakeTheEightStereoSlotsInTurn)
{
    auto processor = test::makeProcessor (rate, 64, 14);
    test::set (processor->apvts, "wide", 1.0f);

    for (int k = 0; k < 10; ++k)
    {
        const auto note = 50 + k;
        // The notes are never released, so the ninth and tenth have to steal voices. The slot
        // still follows the order of the notes: k = 8 is back at -1, just as k = 0 was.
        test::render (*processor, singleNote (note, 0.7f, 5), 64, 64);
        auto* voice = voicePlaying (*processor, note);
        ASSERT_NE (voice, nullptr) << "note " << k;
        EXPECT_FLOAT_EQ (voice->getSpreadPosition(), (float) (k % 8) / 7.0f * 2.0f - 1.0f) << "note " << k;
    }
}

struct PanCase
{
    int slot;
    float wide;
};

static std::ostream& operator<< (std::ostream& os, const PanCase& c)
{
    return os << "slot " << c.slot << ", wide " << c.wide;
}

class VoicePan : public ::testing::TestWithParam<PanCase>
{
};

TEST_P (VoicePan, SlotAndWidePlaceTheVoiceByEqualPowerGains)
{
    const auto c = GetParam();
    test::VoiceRig rig (rate);
    test::set (rig.processor.apvts, test::sineOnly());
    test::set (rig.processor.apvts, "wide", c.wide);

    // The lanes hand out the slots in turn: notes started and cut off at once move them on.
    const auto slotPosition = [] (int slot) { return (float) slot / 7.0f * 2.0f - 1.0f; };
    // For slot 5, five notes use up slots 0 to 4 and the sixth, the one measured, gets slot 5.
    for (int k = 0; k < c.slot; ++k)
    {
        rig.start (64, 0.9f);
        rig.voice.stopNote (0.0f, false);
    }
    rig.render (test::samples (0.01, rate)); // their cut-off fades, of silence, run out
    rig.start (64, 0.9f);
    EXPECT_EQ (rig.voice.getSpreadPosition(), slotPosition (c.slot));
    const auto out = rig.render (test::samples (0.2, rate));

    const auto position = slotPosition (c.slot) * c.wide;
    // Equal-power gains are the cosine and sine of one angle, so the angle can be recovered from
    // the two channel levels. Slot 6 at wide 0.3 has position 0.714 x 0.3 = 0.214 and angle 1.214
    // x pi / 4, about 0.954. Using atan2 also copes with a silent left channel, as for slot 7 at
    // full width.
    const auto angle = std::atan2 (test::rms (out, 1), test::rms (out, 0));
    EXPECT_NEAR (angle, (position + 1.0) * juce::MathConstants<double>::pi / 4.0, 1.0e-4);

    // The same note in the centre carries the same power.
    test::VoiceRig centre (rate);
    test::set (centre.processor.apvts, test::sineOnly());
    test::set (centre.processor.apvts, "wide", 0.0f);
    centre.start (64, 0.9f);
    const auto reference = centre.render (test::samples (0.2, rate));
    // The squares of the two gains add up to 1 at any angle, so the combined level must match the
    // centred note's whatever the slot and width.
    EXPECT_NEAR (std::hypot (test::rms (out, 0), test::rms (out, 1)),
                 std::hypot (test::rms (reference, 0), test::rms (reference, 1)),
                 1.0e-5 * test::rms (reference, 0));

    // The next note takes the next slot, after the last the first.
    rig.start (64, 0.9f);
    EXPECT_EQ (rig.voice.getSpreadPosition(), slotPosition ((c.slot + 1) % 8));
}

INSTANTIATE_TEST_SUITE_P (SlotsAndWidths, VoicePan,
                          ::testing::Values (PanCase { 0, 1.0f }, PanCase { 2, 1.0f }, PanCase { 5, 1.0f },
                                             PanCase { 7, 1.0f }, PanCase { 0, 0.5f }, PanCase { 6, 0.3f },
                                             PanCase { 3, 0.0f }, PanCase { 7, 0.0f }));

TEST (Voice, CutoffScaleFollowsKeyAndVelocityUpToFourfold)
{
    struct Case
    {
        int note;
        // The expected scale is 2 to the power of track x (note - 60) / 12 + touch x 2 x (velocity
        // - 0.6), held to at most 4. Note 60 and velocity 0.6 are therefore neutral. Note 48 at
        // track 0.5 gives 2^-0.5, and note 96 at full velocity, track and touch would give 2^3.8,
        // about 13.9, but stops at 4.
        float velocity, track, touch, scale;
    };
    const Case cases[] {
        { 69, 1.0f, 0.0f, 0.0f, 1.0f },             // no tracking: the cutoff is the knob
        { 60, 1.0f, 0.0f, 1.0f, std::exp2 (0.8f) }, // full velocity opens it by 2^0.8
        { 60, 1.0f / 127.0f, 1.0f, 1.0f, std::exp2 ((1.0f / 127.0f - 0.6f) * 2.0f) },
        { 60, 0.3f, 0.0f, 0.0f, 1.0f }, // touch 0 ignores velocity
        { 72, 0.6f, 1.0f, 0.5f, 2.0f }, // an octave up, full tracking
        { 48, 0.6f, 0.5f, 1.0f, std::exp2 (-0.5f) },
        { 108, 1.0f, 1.0f, 0.0f, 4.0f }, // 16-fold, held to 4
        { 96, 1.0f, 1.0f, 1.0f, 4.0f },
    };

    test::VoiceRig rig (rate);
    for (const auto& c : cases)
    {
        test::set (rig.processor.apvts, { { "track", c.track }, { "touch", c.touch } });
        rig.start (c.note, c.velocity);
        // The scale is read straight after the start, without rendering, so it has to be set by
        // the note-on. The tolerance is relative because the expected values range from below a
        // half to 4.
        EXPECT_NEAR (rig.voice.getCutoffScale(), c.scale, 1.0e-5f * c.scale)
            << "note " << c.note << ", velocity " << c.velocity << ", track " << c.track << ", touch "
            << c.touch;
    }
}

struct QuantiserCase
{
    float bit;
    // Output samples are multiples of 1 / levels, so 2 allows only -1, -0.5, 0, 0.5 and 1. The
    // quantiser comes on strictly above 0.001: that value itself still leaves it off.
    int levels; // 0: quantiser off
};

static std::ostream& operator<< (std::ostream& os, const QuantiserCase& c)
{
    return os << "bit " << c.bit;
}

class VoiceQuantiser : public ::testing::TestWithParam<QuantiserCase>
{
};

TEST_P (VoiceQuantiser, BitSetsTheNumberOfStepsAndRaisesTheLevel)
{
    const auto c = GetParam();

    // Slot 0 at full width sends the voice to the left at a gain of exactly 1.
    const auto renderWith = [] (float bit)
    {
        // Both renders use a fresh rig with the same seed, so the bit parameter is the only
        // difference between them and an exact comparison is possible.
        test::VoiceRig rig (rate, 5);
        test::set (rig.processor.apvts, test::sineOnly());
        test::set (rig.processor.apvts, { { "hull", 0.5f }, { "wide", 1.0f }, { "bit", bit } });
        rig.start (57, 0.8f);
        return rig.render (test::samples (0.3, rate));
    };

    const auto clean = renderWith (0.0f);
    const auto out = renderWith (c.bit);
    ASSERT_EQ (test::peak (out, 1), 0.0f) << "hard left";

    if (c.levels == 0)
    {
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (0, i), clean.getSample (0, i)) << i;
        return;
    }

    int offGrid = 0;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // Scaled by the number of levels, a sample on the grid is a whole number. The margin of a
        // thousandth of a step takes up float rounding, which grows with the number of levels.
        const auto steps = out.getSample (0, i) * (float) c.levels;
        offGrid += std::abs (steps - std::round (steps)) > 1.0e-3f ? 1 : 0;
    }
    EXPECT_EQ (offGrid, 0) << "every sample is a multiple of 1/" << c.levels;
    EXPECT_LE (test::peak (out, 0), 1.0f);
    EXPECT_GT (test::rms (out, 0), 1.6 * test::rms (clean, 0)) << "the quantiser drives the level up";
}

INSTANTIATE_TEST_SUITE_P (Thresholds, VoiceQuantiser,
                          ::testing::Values (QuantiserCase { 0.001f, 0 }, QuantiserCase { 0.0011f, 255 },
                                             QuantiserCase { 0.5f, 23 }, QuantiserCase { 1.0f, 2 }));

TEST (Voice, PressureOpensTheLowPassOnlyWhenTouchIsUp)
{
    struct Case
    {
        const char* name;
        juce::MidiMessage message;
    };
    const Case cases[] {
        { "polyphonic aftertouch", juce::MidiMessage::aftertouchChange (1, 57, 127) },
        { "channel pressure", juce::MidiMessage::channelPressureChange (1, 127) },
    };

    const auto pressAt = test::samples (0.4, rate), length = test::samples (0.8, rate);
    // Every render uses the same seed and note, so two renders differ only by touch and pressure.
    // The velocity of 0.6 is close to neutral for the cutoff scale, so touch by itself barely
    // moves the filter. The polyphonic message has to name note 57, the one that is sounding.
    const auto renderWith = [&] (float touch, const juce::MidiMessage* pressure)
    {
        auto processor = test::makeProcessor (rate, 256, 15);
        test::set (processor->apvts, test::sawOnly());
        test::set (processor->apvts, { { "depth", 300.0f }, { "touch", touch }, { "out", 0.3f } });
        auto score = singleNote (57, 0.6f);
        if (pressure != nullptr)
            score.addEvent (*pressure, pressAt);
        return test::render (*processor, score, length, 256);
    };

    // Brightness is compared from 0.2 s after the pressure arrives, which gives the filter time to
    // settle.
    const auto tail = test::samples (0.6, rate);
    const auto openTouch = renderWith (1.0f, nullptr);
    const auto closedTouch = renderWith (0.0f, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto pressed = renderWith (1.0f, &c.message);
        EXPECT_GT (brightness (pressed, tail, length), 1.25 * brightness (openTouch, tail, length));

        const auto ignored = renderWith (0.0f, &c.message);
        // With touch at 0, pressure may not change a single sample, so the comparison is exact and
        // covers the whole render, before and after the message.
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (ignored.getSample (0, i), closedTouch.getSample (0, i)) << i;
    }
}
