// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/ParamRefs.h"
#include "engine/modulation/SharedLFOs.h"

/** A second-order filter in transposed direct form II whose coefficients glide linearly to new
    values over 32 samples, so control-rate updates do not zipper.
*/
struct ReferenceBiquad
{
    static constexpr int rampLength = 32;

    // Coefficients, their glide and the state are doubles: at high rates a cutoff of a few tens of
    // hertz puts the poles within a few single-precision steps of z = 1, where float coefficients
    // gliding between designs can leave the stable region.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    double db0 = 0.0, db1 = 0.0, db2 = 0.0, da1 = 0.0, da2 = 0.0;
    int rampCount = 0;

    void clearState() noexcept;
    /** Glides to the new coefficients, or takes them at once (and clears the state) when !glide. */
    void setTarget (const double (&coefficients)[5], bool glide) noexcept;

    inline float process (float x) noexcept
    {
        if (rampCount > 0)
        {
            b0 += db0;
            b1 += db1;
            b2 += db2;
            a1 += da1;
            a2 += da2;
            --rampCount;
        }

        const auto in = (double) x;
        const auto y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return (float) y;
    }
};

/** The voice as a plain per-sample loop, kept as the reference the vectorised voice (SurlaVoice and
    VoiceLanes) is compared against: the same signal flow, one voice and one sample at a time, with
    the standard library's sine and tanh.

    Two saw/pulse oscillators with noise go through a high-pass and a swept resonant low-pass; a
    sine at the pitch and one an octave below are added after the filters; then the envelope, the
    bloom swell, velocity saturation, the optional quantiser and the stereo slot. A voice that is
    cut off (stolen) fades its last output out over 5 ms.
*/
class ReferenceVoice : public juce::SynthesiserVoice
{
public:
    ReferenceVoice (ParamRefs& params, SharedLFOs& lfos, int& spreadSlot);
    ~ReferenceVoice() override = default;

    /** Sample-rate set-up; called from prepareToPlay after the synthesiser knows the rate. */
    void prepare (double newSampleRate);

    /** Reseeds the detune and noise source (reproducible renders). */
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int pitchWheel) override;
    void stopNote (float velocity, bool allowTailOff) override;
    bool isVoiceActive() const override { return stage.load (std::memory_order_relaxed) != idle; }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void aftertouchChanged (int value) override;
    void channelPressureChanged (int value) override;
    void renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Envelope stage: idle, attack, decay and sustain, release. */
    enum Stage
    {
        idle = 0,
        attack = 1,
        decay = 2,
        release = 3
    };

    int getStage() const noexcept { return stage.load (std::memory_order_relaxed); }
    float getSpreadPosition() const noexcept { return spreadPosition; }
    float getCutoffScale() const noexcept { return cutoffScale; }
    float getRandomDetune() const noexcept { return randomDetune; }

private:
    void updateControls (float t) noexcept;
    void renderCutOffFade (float* left, float* right, int from, int to) noexcept;

    ParamRefs& params;
    SharedLFOs& lfos;
    int& spreadSlot;

    double sampleRate = 44100.0;
    double frequency = 440.0;
    float velocity = 0.0f;
    juce::int64 samplesSinceStart = 0;
    double phaseA = 0.0, phaseB = 0.0, phaseHull = 0.0, phaseSub = 0.0;
    float randomDetune = 0.0f;
    float spreadPosition = 0.0f;
    float cutoffScale = 1.0f;
    float pressure = 0.0f;
    float surfaceSmoothed = 0.0f, depthSmoothed = 0.0f, glintSmoothed = 0.0f, pressureSmoothed = 0.0f;
    float controlCoeff = 0.0f;
    bool filtersPrimed = false;
    juce::SmoothedValue<float> subGain;
    float lastOutL = 0.0f, lastOutR = 0.0f;
    float heldL = 0.0f, heldR = 0.0f;
    int fadeCounter = 0;
    int fadeLength = 1;
    float attackTime = 0.0f, decayTime = 0.0f, sustainLevel = 0.0f, sweepAttack = 0.0f, sweepDecay = 0.0f,
          bloomAmount = 0.0f;
    float attackEffective = 0.0f;
    float peakLevel = 0.0f;
    std::atomic<int> stage { idle };
    float envLevel = 0.0f;
    float releaseStart = 0.0f;
    double releaseSamples = 0.0;
    float releaseTau = 0.0f;
    ReferenceBiquad hp, lp;
    int controlCountdown = 0;
    float sawGainA = 0.0f, pulseGainA = 0.0f, sawGainB = 0.0f, pulseGainB = 0.0f;
    float gainA = 0.0f, gainB = 0.0f, noiseGain = 0.0f;
    int quantLevels = 0;
    juce::Random random;

    // Per-note constants hoisted out of the sample loop.
    double frequencyA = 440.0; // the note with oscillator A's random detune
    float drive = 1.0f, driveNormaliser = 1.0f;

    // The envelope's and the bloom's exponentials advance by a constant ratio per sample instead
    // of being evaluated afresh: the same curves to rounding, without three exp calls a sample.
    bool decayStarted = false, bloomStarted = false;
    double decayFactor = 1.0, releaseFactor = 1.0, releaseStep = 1.0, bloomFactor = 1.0, bloomStep = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReferenceVoice)
};
