// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/ReferenceVoice.h"

#include <cmath>

#include "engine/voice/SurlaVoice.h"

namespace
{
using SurlaParam::row;

// The countdown that spaces these updates runs on across blocks, so the block size does not shift
// them.
constexpr int controlInterval = 32; // samples between filter and sweep updates
constexpr double controlSmoothingSeconds = 0.015;
constexpr double subGlideSeconds = 0.02;
constexpr double cutOffFadeSeconds = 0.005;
constexpr float subLevel = 0.55f;
constexpr float hullLevel = 0.55f;
constexpr float randomDetuneCents = 4.0f;
constexpr float maxCutoffScale = 4.0f;
constexpr float endOfReleaseLevel = 1.0e-6f;
constexpr double bloomSeconds = 0.8; // time constant of the level swell after the attack

// Robert Bristow-Johnson's cookbook biquads, normalised so that a0 = 1: { b0, b1, b2, a1, a2 }.
// High- and low-pass share the poles and differ in the sign of cos w in the numerator.
void designPass (bool highPass, double f, double q, double sampleRate, double (&c)[5]) noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * f / sampleRate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / (2.0 * q);
    const auto a0 = 1.0 + alpha;
    // Both numerators are built from this factor: the low-pass comes out with unity gain at 0 Hz,
    // while the high-pass coefficients b0 + b1 + b2 cancel to zero there.
    const auto edge = highPass ? 1.0 + cosW : 1.0 - cosW;
    c[0] = edge / 2.0 / a0;
    c[1] = (highPass ? -edge : edge) / a0;
    c[2] = c[0];
    c[3] = -2.0 * cosW / a0;
    c[4] = (1.0 - alpha) / a0;
}

// Naive saw with its two discontinuity corners smoothed by a polynomial band-limited step.
inline float polyBlepSaw (float p, float dt) noexcept
{
    // The correction is zero except within one sample step of the wrap. Just after it r is -1 and
    // just before it r nears 1, so the raw -1 and 1 both become 0 and the jump is bridged.
    float r = 0.0f;
    if (p < dt)
    {
        const auto x = p / dt;
        r = 2.0f * x - x * x - 1.0f;
    }
    else if (p > 1.0f - dt)
    {
        const auto x = (p - 1.0f) / dt;
        r = x * x + 2.0f * x + 1.0f;
    }
    return (2.0f * p - 1.0f) - r;
}

// The pulse compares the saw with a threshold set by the width; its edges are not band-limited.
inline float pulseFromSaw (float saw, float width) noexcept
{
    // A width of 0.5 gives a threshold of 0. The limits 0.08 and 0.92 give about -0.71 and 0.71,
    // inside the saw's nominal range of -1 to 1, however far the modulation pushes the width.
    const auto threshold = 1.7f * juce::jlimit (0.08f, 0.92f, width) - 0.85f;
    return saw < threshold ? -0.75f : 0.75f;
}

inline void advancePhase (double& phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0)
        phase -= 1.0;
}
} // namespace

void ReferenceBiquad::clearState() noexcept
{
    z1 = z2 = 0.0;
    rampCount = 0;
}

// A glide spreads the distance from the present coefficients, so a new target in mid-glide
// continues from where they stand. Without a glide the coefficients jump and the delay line is
// cleared with them, as its contents belong to the previous filter.
void ReferenceBiquad::setTarget (const double (&c)[5], bool glide) noexcept
{
    if (glide)
    {
        db0 = (c[0] - b0) / rampLength;
        db1 = (c[1] - b1) / rampLength;
        db2 = (c[2] - b2) / rampLength;
        da1 = (c[3] - a1) / rampLength;
        da2 = (c[4] - a2) / rampLength;
        rampCount = rampLength;
        return;
    }

    b0 = c[0];
    b1 = c[1];
    b2 = c[2];
    a1 = c[3];
    a2 = c[4];
    z1 = z2 = 0.0;
    db0 = db1 = db2 = da1 = da2 = 0.0;
    rampCount = 0;
}

ReferenceVoice::ReferenceVoice (ParamRefs& p, SharedLFOs& l, int& slot)
    : params (p)
    , lfos (l)
    , spreadSlot (slot)
{
}

void ReferenceVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    hp.clearState();
    lp.clearState();
    // Smoothing step for one control interval rather than one sample: at 48000 Hz it is 1 - exp
    // (-32 / 720), about 0.043.
    controlCoeff =
        1.0f - std::exp (-(float) controlInterval / (float) (sampleRate * controlSmoothingSeconds));
    subGain.reset (sampleRate, subGlideSeconds);
    bloomStep = std::exp (-1.0 / (sampleRate * bloomSeconds));
    fadeLength = juce::jmax (1, (int) (cutOffFadeSeconds * sampleRate));
}

bool ReferenceVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SurlaSound*> (sound) != nullptr;
}

// Starts the note from fresh phases, envelope and filter state but leaves fadeCounter and the held
// outputs alone, so a stolen note goes on fading out beneath the new one.
void ReferenceVoice::startNote (int midiNoteNumber, float newVelocity, juce::SynthesiserSound*, int)
{
    frequency = 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    velocity = newVelocity;
    samplesSinceStart = 0;
    phaseA = phaseB = phaseHull = phaseSub = 0.0;
    randomDetune = (2.0f * random.nextFloat() - 1.0f) * randomDetuneCents;

    // The envelope and sweep are captured here, so a note keeps its shape when the knobs move.
    attackTime = params.load<row ("a")>();
    decayTime = params.load<row ("d")>();
    sustainLevel = params.load<row ("s")>();
    sweepAttack = params.load<row ("fA")>();
    sweepDecay = params.load<row ("fD")>();
    bloomAmount = params.load<row ("bloom")>();

    const auto track = params.load<row ("track")>();
    const auto touch = params.load<row ("touch")>();
    // Note 60 at velocity 0.6 is neutral. Note 72 with track at 1 doubles the cutoff; velocity 1
    // with touch at 0.5 raises it by 2^0.4, about 1.32.
    cutoffScale = juce::jmin (std::exp2 ((float) (midiNoteNumber - 60) * track / 12.0f) *
                                  std::exp2 ((velocity - 0.6f) * 2.0f * touch),
                              maxCutoffScale);

    // Harder notes attack faster: velocity 1 takes 0.65 of the set time, velocity 0 takes 1.35 of
    // it, and 0.5 ms is the floor.
    attackEffective = juce::jmax (attackTime * (1.35f - 0.7f * velocity), 0.0005f);
    peakLevel = 0.25f + 0.75f * velocity;

    stage.store (attack, std::memory_order_relaxed);
    envLevel = 0.0f;
    releaseSamples = 0.0;
    decayStarted = false;
    bloomStarted = false;

    const auto k = spreadSlot;
    // Eight slots spread evenly from -1 for slot 0 to 1 for slot 7; each note takes the next,
    // wrapping round.
    spreadPosition = ((float) k / 7.0f) * 2.0f - 1.0f;
    spreadSlot = (k + 1) % 8;

    pressure = 0.0f;
    pressureSmoothed = 0.0f;
    surfaceSmoothed = params.load<row ("surface")>();
    depthSmoothed = params.load<row ("depth")>();
    glintSmoothed = params.load<row ("glint")>();

    // Unprimed filters and a zero countdown make the first rendered sample compute its
    // coefficients and jump to them.
    filtersPrimed = false;
    hp.clearState();
    lp.clearState();
    controlCountdown = 0;

    subGain.setCurrentAndTargetValue (subLevel * params.load<row ("sub")>());

    frequencyA = frequency * std::exp2 ((double) randomDetune / 1200.0);
    drive = 1.65f * (0.85f + 0.3f * velocity);
    driveNormaliser = 1.0f / std::tanh (drive);
}

void ReferenceVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        const auto current = stage.load (std::memory_order_relaxed);
        // Only attack and decay move on to release, so a repeated note-off during the release does
        // not restart it.
        if (current == attack || current == decay)
        {
            releaseStart = envLevel;
            releaseSamples = 0.0;
            // A release setting of 0.35 s gives a time constant of 0.1 s, so the level is down to
            // exp (-3.5), about 3 percent of its start, when that time is up.
            releaseTau = juce::jmax (params.load<row ("r")>(), 0.05f) / 3.5f;
            releaseFactor = 1.0;
            releaseStep = std::exp (-1.0 / (sampleRate * juce::jmax (releaseTau, 0.001f)));
            stage.store (release, std::memory_order_relaxed);
        }
        return;
    }

    // Cut off (stolen, or all sound stopped): the last output fades out over 5 ms while the voice
    // is already free for a new note.
    heldL = lastOutL;
    heldR = lastOutR;
    // The last outputs already include any fade in progress, so a second cut during a fade starts
    // from what this voice last put out.
    fadeCounter = fadeLength;
    stage.store (idle, std::memory_order_relaxed);
    clearCurrentNote();
}

void ReferenceVoice::aftertouchChanged (int value)
{
    pressure = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

void ReferenceVoice::channelPressureChanged (int value)
{
    pressure = juce::jlimit (0.0f, 1.0f, (float) value / 127.0f);
}

// Adds the held output with a linearly falling weight. The counter outlives the call, so a fade
// interrupted by the block's end resumes in the next one; the pointer test keeps a mono buffer
// from receiving both sides.
void ReferenceVoice::renderCutOffFade (float* left, float* right, int from, int to) noexcept
{
    for (int i = from; i < to && fadeCounter > 0; ++i)
    {
        const auto c = (float) fadeCounter / (float) fadeLength;
        left[i] += heldL * c;
        if (right != left)
            right[i] += heldR * c;
        --fadeCounter;
    }
}

void ReferenceVoice::updateControls (float t) noexcept
{
    const auto k = controlCoeff;
    surfaceSmoothed += k * (params.load<row ("surface")>() - surfaceSmoothed);
    depthSmoothed += k * (params.load<row ("depth")>() - depthSmoothed);
    glintSmoothed += k * (params.load<row ("glint")>() - glintSmoothed);
    pressureSmoothed += k * (pressure * params.load<row ("touch")>() - pressureSmoothed);

    const auto capHigh = juce::jmin (0.45f * (float) sampleRate, 15000.0f);
    const auto capBase = juce::jmin (capHigh, 14000.0f);

    auto base = depthSmoothed * cutoffScale;
    base = base < 60.0f ? 60.0f : juce::jmin (base, capBase);
    const auto peak = juce::jmin (capHigh, 4.5f * base);

    // The sweep rises from base to peak as a square root over the sweep attack, then falls back
    // exponentially to a sustain that bloom lifts above base.
    const auto fa = juce::jmax (sweepAttack, 0.004f);
    float v;
    if (fa > t)
    {
        v = base + (peak - base) * std::sqrt (t / fa);
    }
    else
    {
        const auto tau = juce::jmax (sweepDecay / 2.5f, 0.012f);
        // bloom at 1 lifts the sustain to 4.5 times base, the same factor as the peak, so below
        // the caps the sweep then stays up instead of falling.
        const auto sustain = juce::jmin (capBase, base * (1.0f + 3.5f * bloomAmount));
        v = sustain + (peak - sustain) * std::exp (-(t - fa) / tau);
    }

    const auto cutoff = juce::jmin (v * (1.0f + 2.5f * pressureSmoothed), capHigh);
    // Keeps the design angle below pi, where the sine, and with it alpha, stays positive.
    const auto nyquistGuard = 0.49 * sampleRate;

    double coefficients[5];
    designPass (true, juce::jlimit (10.0, nyquistGuard, (double) surfaceSmoothed),
                juce::jmax (3.0 * glintSmoothed + 0.4, 0.05), sampleRate, coefficients);
    hp.setTarget (coefficients, filtersPrimed);

    designPass (false, juce::jlimit (10.0, nyquistGuard, (double) cutoff),
                juce::jmax (9.0 * glintSmoothed + 0.5, 0.05), sampleRate, coefficients);
    lp.setTarget (coefficients, filtersPrimed);

    filtersPrimed = true;
    controlCountdown = controlInterval;
}

// Adds this voice to what the buffer already holds. The shared LFO arrays are read at buffer
// positions, so they must be filled from startSample to the end of the range before the voice
// renders. An idle voice may still owe the rest of a cut-off fade.
void ReferenceVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto numChannels = buffer.getNumChannels();
    if (numChannels == 0 || numSamples <= 0)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
    const auto end = startSample + numSamples;

    if (stage.load (std::memory_order_relaxed) == idle)
    {
        renderCutOffFade (left, right, startSample, end);
        return;
    }

    // Once per block.
    subGain.setTargetValue (subLevel * params.load<row ("sub")>());

    const auto halfPi = juce::MathConstants<float>::halfPi;
    // Equal-power blend: 0 is all saw, 1 all pulse, and 0.5 gives both a gain of about 0.354.
    const auto thetaA = params.load<row ("waveA")>() * halfPi;
    const auto thetaB = params.load<row ("waveB")>() * halfPi;
    sawGainA = 0.5f * std::cos (thetaA);
    pulseGainA = 0.5f * std::sin (thetaA);
    sawGainB = 0.5f * std::cos (thetaB);
    pulseGainB = 0.5f * std::sin (thetaB);

    const auto ringBlock = params.load<row ("ring")>();
    gainA = 0.9f * params.load<row ("levA")>();
    gainB = (1.0f - 0.5f * ringBlock) * 0.7f * params.load<row ("levB")>();
    noiseGain = 0.35f * params.load<row ("noise")>();

    const auto bit = params.load<row ("bit")>();
    // A count of 0 turns the quantiser off. bit at 0.5 gives 2^4.5, rounded to 23 levels, and at 1
    // it gives 2.
    quantLevels = bit <= 0.001f ? 0 : juce::jmax (2, (int) std::round (std::exp2 (8.0f - 7.0f * bit)));

    const auto hull = params.load<row ("hull")>();
    const auto flutter = params.load<row ("flutter")>();
    const auto song = params.load<row ("song")>();
    const auto widthA = params.load<row ("widthA")>();
    const auto detB = params.load<row ("detB")>();
    const auto widthB = params.load<row ("widthB")>();

    // Constant-power pan: a position of 0 gives both sides about 0.707, -1 is hard left and 1 hard
    // right.
    const auto p = spreadPosition * params.load<row ("wide")>();
    const auto angle =
        p < -1.0f ? 0.0f : (juce::jmin (p, 1.0f) + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    const auto gainL = std::cos (angle);
    const auto gainR = std::sin (angle);

    // startNote shifts oscillator A by randomDetune; subtracting it here moves B the opposite way,
    // so the pair differs by twice that amount on top of detB.
    const auto frequencyB = frequency * std::exp2 ((double) (detB - randomDetune) / 1200.0);
    const auto hullAmount = hullLevel * hull;
    const auto quantScale = 2.2f * (float) quantLevels;
    const auto sustainTarget = peakLevel * sustainLevel;
    const auto decayTau = (double) juce::jmax (decayTime / 3.0f, 0.01f);
    const auto decayStep = std::exp (-1.0 / (sampleRate * decayTau));
    const auto bloomOn = bloomAmount > 0.01f;
    const auto bloomTop = 1.0f + 0.45f * bloomAmount;
    const auto inverseRate = 1.0 / sampleRate;

    for (int i = startSample; i < end; ++i)
    {
        const auto t = (double) samplesSinceStart / sampleRate;
        const auto tf = (float) t;

        if (controlCountdown <= 0)
            updateControls (tf);
        --controlCountdown;

        // Pitch modulation in cents: the vibrato fades in from 0.25 s to 0.95 s, wow and flutter
        // over the first 30 ms.
        const auto vibratoFade = juce::jlimit (0.0f, 1.0f, (tf - 0.25f) / 0.7f);
        const auto m = 26.0f * song * lfos.vib[(size_t) i] * vibratoFade +
                       juce::jmin (tf / 0.03f, 1.0f) * flutter *
                           (38.0f * lfos.wow[(size_t) i] + 9.0f * lfos.flut[(size_t) i]);
        // 2^(m / 1200) rounded once to float (the increments are float). Evaluated in double: the C
        // library's float exp2 is off by a rounding for about one argument in 40 000, which would
        // make the comparison hinge on which library rounds which way.
        const auto modulation = (double) (float) std::exp2 ((double) (m / 1200.0f));

        const auto dA = (float) (frequencyA * modulation * inverseRate);
        const auto dB = (float) (frequencyB * modulation * inverseRate);
        const auto dH = (float) (frequency * modulation * inverseRate);

        const auto sawA = polyBlepSaw ((float) phaseA, dA);
        const auto pulseA = pulseFromSaw (sawA, lfos.pwmA[(size_t) i] + widthA);
        advancePhase (phaseA, dA);
        const auto oscA = sawGainA * sawA + pulseGainA * pulseA;

        const auto sawB = polyBlepSaw ((float) phaseB, dB);
        const auto pulseB = pulseFromSaw (sawB, lfos.pwmB[(size_t) i] + widthB);
        advancePhase (phaseB, dB);
        const auto oscB = sawGainB * sawB + pulseGainB * pulseB;

        // A sine whose level is zero contributes exactly nothing, so it is not evaluated.
        const auto h =
            hullAmount > 0.0f ? (float) std::sin (juce::MathConstants<double>::twoPi * phaseHull) : 0.0f;
        advancePhase (phaseHull, dH);

        const auto ring = params.load<row ("ring")>();
        // Drawn even when the noise level is zero, so the random sequence advances the same
        // whatever that level is.
        const auto u = random.nextFloat();
        // ring at 0 passes oscillator A unchanged; at 1 A gives way to twice the product of A and
        // B.
        const auto x = 0.9f * (gainA * oscA * (1.0f - ring + 2.0f * ring * oscB) + gainB * oscB +
                               noiseGain * (2.0f * u - 1.0f));

        const auto filtered = lp.process (hp.process (x));

        // The level glide and the phase advance on each sample even while the sub is silent, so
        // both are where they belong when it returns.
        const auto sub = subGain.getNextValue();
        const auto s = sub > 0.0f ? (float) std::sin (juce::MathConstants<double>::twoPi * phaseSub) : 0.0f;
        advancePhase (phaseSub, 0.5f * dH);

        auto currentStage = stage.load (std::memory_order_relaxed);
        double env = 0.0;
        if (currentStage == attack)
        {
            // Once the attack time is reached currentStage changes as well, so the decay branch
            // below sets the level for this same sample and no zero slips in between.
            if (t < attackEffective)
                env = peakLevel * std::sqrt (t / juce::jmax ((double) attackEffective, 1.0e-6));
            else
                stage.store (currentStage = decay, std::memory_order_relaxed);
        }
        if (currentStage == decay)
        {
            // exp (-(t - attack) / tau), carried from sample to sample by its constant ratio.
            if (decayStarted)
            {
                decayFactor *= decayStep;
            }
            else
            {
                decayFactor = std::exp (-juce::jmax (t - attackEffective, 0.0) / decayTau);
                decayStarted = true;
            }
            env = sustainTarget + (peakLevel - sustainTarget) * decayFactor;
        }
        else if (currentStage == release)
            env = releaseStart * releaseFactor; // exp (-(releaseSamples / sampleRate) / tau)

        // Kept for stopNote, which starts the release from this level, even in mid-attack.
        envLevel = (float) env;

        auto g = 1.0f;
        if (bloomOn && t > attackEffective)
        {
            if (bloomStarted)
            {
                bloomFactor *= bloomStep;
            }
            else
            {
                bloomFactor = std::exp (-(t - attackEffective) / bloomSeconds);
                bloomStarted = true;
            }
            g = bloomTop - 0.45f * bloomAmount * (float) bloomFactor;
        }

        const auto v = (filtered + hullAmount * h + sub * s) * envLevel * g;
        auto y = std::tanh (v * drive) * driveNormaliser;

        // The rounding also applies a gain of 2.2 ahead of the limit: with 2 levels, a y of 0.5
        // becomes round (2.2) / 2 = 1.
        if (quantLevels >= 1)
            y = juce::jlimit (-1.0f, 1.0f, std::round (y * quantScale) / (float) quantLevels);

        // Below a level of 0.001 the tail is faded further, reaching a factor of about 0.001 at
        // the end-of-release level, so the voice stops very close to zero.
        const auto releaseFade = currentStage == release ? juce::jmin (envLevel / 0.001f, 1.0f) : 1.0f;

        // Crossfade out of a cut-off note: with fadeCounter at fadeLength the first sample equals
        // the held output, and the new note gains weight as the counter falls. With no fade
        // running c is 0.
        const auto c = (float) fadeCounter / (float) fadeLength;
        const auto outL = (1.0f - c) * gainL * y * releaseFade + c * heldL;
        const auto outR = (1.0f - c) * gainR * y * releaseFade + c * heldR;
        lastOutL = outL;
        lastOutR = outR;
        if (fadeCounter >= 1)
            --fadeCounter;

        left[i] += outL;
        right[i] += outR;

        ++samplesSinceStart;
        if (currentStage == release)
        {
            releaseSamples += 1.0;
            releaseFactor *= releaseStep;
            // Within this loop only the release frees the voice; a note that has decayed to a
            // sustain of 0 stays active until it is stopped.
            if (envLevel < endOfReleaseLevel)
            {
                stage.store (idle, std::memory_order_relaxed);
                clearCurrentNote();
                // A cut-off fade still running (a note stolen and released at once) keeps fading
                // instead of stopping with a step.
                renderCutOffFade (left, right, i + 1, end);
                return;
            }
        }
    }
}
