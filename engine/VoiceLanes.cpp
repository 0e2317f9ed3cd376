// SPDX-License-Identifier: AGPL-3.0-or-later
// The voices' render, compiled once for each instruction set the vector library supports (this
// file is included again for each of them), and the scalar set-up around it.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceLanes.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "engine/Lanes-inl.h"
#include "engine/RampedBiquad-inl.h"
#include "engine/VoiceEnvelope-inl.h"
#include "engine/VoiceLanes.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::CappedTag<double, numVoices>; // one voice per lane; doubles set the lane count
using DF = hn::Rebind<float, DD>;
using DU = hn::Rebind<std::uint64_t, DD>;
using DI = hn::Rebind<std::int64_t, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;
using MD = hn::Mask<DD>;

constexpr double twoPi = 6.283185307179586476925286766559;

/** Naive saw with its two discontinuity corners smoothed by a polynomial band-limited step; p is
    the phase in cycles, dt the phase increment. */
HWY_INLINE VF polyBlepSaw (DF df, VF p, VF dt)
{
    const auto one = hn::Set (df, 1.0f), two = hn::Set (df, 2.0f);
    const auto naive = hn::Sub (hn::Mul (two, p), one);
    const auto afterWrap = hn::Lt (p, dt);
    const auto beforeWrap = hn::Gt (p, hn::Sub (one, dt));

    // Most samples of most lanes are away from the wrap, where the saw is the naive one.
    if (hn::AllFalse (df, hn::Or (afterWrap, beforeWrap)))
        return naive;

    const auto x1 = hn::Div (p, dt);
    const auto rising = hn::Sub (hn::Sub (hn::Mul (two, x1), hn::Mul (x1, x1)), one); // 2x - x^2 - 1
    const auto x2 = hn::Div (hn::Sub (p, one), dt);
    const auto falling = hn::Add (hn::Add (hn::Mul (x2, x2), hn::Mul (two, x2)), one); // x^2 + 2x + 1

    auto r = hn::IfThenElseZero (beforeWrap, falling);
    r = hn::IfThenElse (afterWrap, rising, r);
    return hn::Sub (naive, r);
}

/** The phase moved on by one increment, wrapped into 0 .. 1. */
HWY_INLINE VD advancePhase (DD dd, VD phase, VF increment)
{
    const auto moved = hn::Add (phase, hn::PromoteTo (dd, increment));
    const auto one = hn::Set (dd, 1.0);
    return hn::IfThenElse (hn::Ge (moved, one), hn::Sub (moved, one), moved);
}

/** sin (2 pi phase) for a phase in cycles, 0 .. 1: folded to -0.5 .. 0.5 in double first, so that
    the float argument stays exact to well below the float result's rounding. */
HWY_INLINE VF sineOfCycles (DD dd, VD phase)
{
    const auto folded =
        hn::IfThenElse (hn::Ge (phase, hn::Set (dd, 0.5)), hn::Sub (phase, hn::Set (dd, 1.0)), phase);
    const DF df;
    return hn::Sin (df, hn::DemoteTo (df, hn::Mul (folded, hn::Set (dd, twoPi))));
}

/** The nearest integer, halves away from zero. */
HWY_INLINE VF roundHalfAway (DF df, VF x)
{
    const auto whole = hn::Trunc (x);
    const auto half = hn::Ge (hn::Abs (hn::Sub (x, whole)), hn::Set (df, 0.5f));
    return hn::Add (whole, hn::IfThenElseZero (half, hn::CopySignToAbs (hn::Set (df, 1.0f), x)));
}

/** The next draw of each lane's generator, the framework's 48-bit linear congruential sequence,
    as the generator's nextFloat gives it: 0 .. 1 - 2^-23. Only the lanes in `drawing` move on. */
HWY_INLINE VF nextNoise (DD dd, MD drawing, hn::Vec<DU>& seed)
{
    const DU du;
    const auto next = hn::And (hn::Add (hn::Mul (seed, hn::Set (du, 0x5deece66dULL)), hn::Set (du, 11)),
                               hn::Set (du, 0xffffffffffffULL));
    seed = hn::IfThenElse (hn::RebindMask (du, drawing), next, seed);
    const auto bits = hn::And (hn::ShiftRight<16> (next), hn::Set (du, 0xffffffffULL));
    const DF df;
    const auto u = hn::Mul (hn::DemoteTo (df, hn::ConvertTo (dd, hn::BitCast (DI(), bits))),
                            hn::Set (df, 1.0f / 4294967296.0f));
    return hn::Min (u, hn::Set (df, 1.0f - std::numeric_limits<float>::epsilon()));
}

/** The lanes' filter and sweep settings for this control update, for the lanes in `due`: the
    control values are smoothed, the low-pass cutoff follows its sweep, bloom and pressure, and both
    filters are designed anew (a glide from the current coefficients, or at once on the note's
    first update). */
struct ControlUpdate
{
    const VoiceState& state;
    const RenderSnapshot& snapshot;
    size_t lane0;
    float coeff, capHigh, capBase;
    double sampleRate;

    template <class Filter>
    HWY_INLINE void design (DD dd, MD due, MD glide, Filter& filter, bool highPass, VD f, VD q) const
    {
        const auto w = hn::Mul (hn::Set (dd, twoPi / sampleRate), f);
        const auto cosW = hn::Cos (dd, w);
        const auto alpha = hn::Div (hn::Sin (dd, w), hn::Mul (hn::Set (dd, 2.0), q));
        const auto one = hn::Set (dd, 1.0);
        const auto a0 = hn::Add (one, alpha);
        const auto edge = highPass ? hn::Add (one, cosW) : hn::Sub (one, cosW);
        const auto c0 = hn::Div (hn::Mul (edge, hn::Set (dd, 0.5)), a0);
        const auto c1 = hn::Div (highPass ? hn::Neg (edge) : edge, a0);
        const auto c3 = hn::Div (hn::Mul (hn::Set (dd, -2.0), cosW), a0);
        const auto c4 = hn::Div (hn::Sub (one, alpha), a0);
        filter.retarget (dd, due, glide, c0, c1, c0, c3, c4);
    }

    template <class Filter>
    HWY_INLINE void run (DD dd, MD due, VF tf, VF& surfaceS, VF& depthS, VF& glintS, VF& pressureS,
                         VD& primed, Filter& highPass, Filter& lowPass) const
    {
        const DF df;
        const auto dueF = floatMask (dd, due);
        const auto k = hn::Set (df, coeff);
        const auto smooth = [&] (VF value, VF target)
        { return hn::IfThenElse (dueF, hn::MulAdd (k, hn::Sub (target, value), value), value); };
        surfaceS = smooth (surfaceS, hn::Set (df, snapshot.surface));
        depthS = smooth (depthS, hn::Set (df, snapshot.depth));
        glintS = smooth (glintS, hn::Set (df, snapshot.glint));
        const auto pressure = hn::Load (df, state.pressure.data() + lane0);
        pressureS = smooth (pressureS, hn::Mul (pressure, hn::Set (df, snapshot.touch)));

        const auto high = hn::Set (df, capHigh);
        const auto top = hn::Set (df, capBase);
        auto base = hn::Mul (depthS, hn::Load (df, state.cutoffScale.data() + lane0));
        base = hn::IfThenElse (hn::Lt (base, hn::Set (df, 60.0f)), hn::Set (df, 60.0f), hn::Min (base, top));
        const auto peak = hn::Min (high, hn::Mul (hn::Set (df, 4.5f), base));

        // The sweep rises from base to peak as a square root over the sweep attack, then falls back
        // exponentially to a sustain that bloom lifts above base.
        const auto fa = hn::Max (hn::Load (df, state.sweepAttack.data() + lane0), hn::Set (df, 0.004f));
        const auto rise = hn::MulAdd (hn::Sub (peak, base), hn::Sqrt (hn::Div (tf, fa)), base);
        const auto tau =
            hn::Max (hn::Div (hn::Load (df, state.sweepDecay.data() + lane0), hn::Set (df, 2.5f)),
                     hn::Set (df, 0.012f));
        const auto lift = hn::MulAdd (hn::Set (df, 3.5f), hn::Load (df, state.bloomAmount.data() + lane0),
                                      hn::Set (df, 1.0f));
        const auto sustain = hn::Min (top, hn::Mul (base, lift));
        const auto fallen = hn::Exp (df, hn::Neg (hn::Div (hn::Sub (tf, fa), tau)));
        const auto fall = hn::MulAdd (hn::Sub (peak, sustain), fallen, sustain);
        const auto sweep = hn::IfThenElse (hn::Gt (fa, tf), rise, fall);
        const auto cutoff =
            hn::Min (hn::Mul (sweep, hn::MulAdd (hn::Set (df, 2.5f), pressureS, hn::Set (df, 1.0f))), high);

        const auto lowest = hn::Set (dd, 10.0), highest = hn::Set (dd, 0.49 * sampleRate);
        const auto glint = hn::PromoteTo (dd, glintS);
        const auto qFloor = hn::Set (dd, 0.05);
        const auto glide = hn::Ne (primed, hn::Zero (dd));

        design (dd, due, glide, highPass, true, hn::Clamp (hn::PromoteTo (dd, surfaceS), lowest, highest),
                hn::Max (hn::MulAdd (hn::Set (dd, 3.0), glint, hn::Set (dd, 0.4)), qFloor));
        design (dd, due, glide, lowPass, false, hn::Clamp (hn::PromoteTo (dd, cutoff), lowest, highest),
                hn::Max (hn::MulAdd (hn::Set (dd, 9.0), glint, hn::Set (dd, 0.5)), qFloor));

        primed = hn::IfThenElse (due, hn::Set (dd, 1.0), primed);
    }
};

/** Renders lanes lane0 ... lane0 + Lanes (dd) - 1; returns the bits of the lanes that ended. */
static std::uint32_t renderChunk (VoiceState& state, const RenderSnapshot& snapshot, const SharedLFOs& lfos,
                                  float* left, float* right, int startSample, int numSamples, size_t lane0,
                                  std::uint32_t laneMask)
{
    const DD dd;
    const DF df;
    const DU du;
    const auto numLanes = hn::Lanes (dd);

    // Which lanes take part: sounding ones render their note, idle ones may still be fading out a
    // cut-off.
    Lanes<double> selected;
    bool anyActive = false;
    for (size_t k = 0; k < numLanes; ++k)
    {
        const auto lane = (int) (lane0 + k);
        const auto chosen =
            ((laneMask >> lane) & 1u) != 0 &&
            (state.envelope.getStage (lane) != VoiceEnvelope::idle || state.fadeCounter[lane] > 0.0f);
        selected[(int) k] = chosen ? 1.0 : 0.0;
        anyActive = anyActive || chosen;
    }
    if (! anyActive)
        return 0;

    const auto chosen = hn::Ne (hn::Load (dd, selected.data()), hn::Zero (dd));
    const auto chosenF = floatMask (dd, chosen);

    SurlaSimd::HWY_NAMESPACE::RampedBiquadLanes<DD> highPass (dd, state.highPass, lane0);
    SurlaSimd::HWY_NAMESPACE::RampedBiquadLanes<DD> lowPass (dd, state.lowPass, lane0);
    SurlaSimd::HWY_NAMESPACE::VoiceEnvelopeLanes<DD> envelope (dd, state.envelope, lane0);

    auto sounding = hn::And (chosen, hn::Ne (envelope.stage, hn::Zero (dd)));

    auto noteSamples = hn::Load (dd, state.noteSamples.data() + lane0);
    auto phaseA = hn::Load (dd, state.phaseA.data() + lane0);
    auto phaseB = hn::Load (dd, state.phaseB.data() + lane0);
    auto phaseHull = hn::Load (dd, state.phaseHull.data() + lane0);
    auto phaseSub = hn::Load (dd, state.phaseSub.data() + lane0);
    auto surfaceS = hn::Load (df, state.surfaceSmoothed.data() + lane0);
    auto depthS = hn::Load (df, state.depthSmoothed.data() + lane0);
    auto glintS = hn::Load (df, state.glintSmoothed.data() + lane0);
    auto pressureS = hn::Load (df, state.pressureSmoothed.data() + lane0);
    auto primed = hn::Load (dd, state.filtersPrimed.data() + lane0);
    auto countdown = hn::Load (dd, state.controlCountdown.data() + lane0);
    auto subCurrent = hn::Load (df, state.subCurrent.data() + lane0);
    auto subCountdown = hn::Load (df, state.subCountdown.data() + lane0);
    auto seed = hn::Load (du, state.noiseSeed.data() + lane0);
    auto lastOutL = hn::Load (df, state.lastOutL.data() + lane0);
    auto lastOutR = hn::Load (df, state.lastOutR.data() + lane0);
    auto fadeCounter = hn::Load (df, state.fadeCounter.data() + lane0);

    const auto subTarget = hn::Load (df, state.subTarget.data() + lane0);
    const auto subStep = hn::Load (df, state.subStep.data() + lane0);
    const auto frequency = hn::Load (dd, state.frequency.data() + lane0);
    const auto frequencyA = hn::Load (dd, state.frequencyA.data() + lane0);
    const auto frequencyB = hn::Load (dd, snapshot.frequencyB.data() + lane0);
    const auto drive = hn::Load (df, state.drive.data() + lane0);
    const auto driveNormaliser = hn::Load (df, state.driveNormaliser.data() + lane0);
    const auto gainL = hn::Load (df, snapshot.gainL.data() + lane0);
    const auto gainR = hn::Load (df, snapshot.gainR.data() + lane0);
    const auto heldL = hn::Load (df, state.heldL.data() + lane0);
    const auto heldR = hn::Load (df, state.heldR.data() + lane0);

    const auto sampleRate = snapshot.sampleRate;
    const auto rate = hn::Set (dd, sampleRate);
    const auto inverseRate = hn::Set (dd, 1.0 / sampleRate);
    const auto capHigh = std::min (0.45f * (float) sampleRate, 15000.0f);
    const ControlUpdate control { state,   snapshot, lane0, snapshot.controlCoeff, capHigh,
                                  std::min (capHigh, 14000.0f), sampleRate };
    const auto interval = hn::Set (dd, (double) VoiceLanes::controlInterval);
    const auto inverseFadeLength = snapshot.inverseFadeLength;

    const auto quantLevels = (float) snapshot.quantLevels;
    const auto quantScale = hn::Set (df, 2.2f * quantLevels);
    const auto oneF = hn::Set (df, 1.0f);
    const auto mono = left == right;

    // Without vibrato, wow and flutter the pitch is the note's; a second into every note all their
    // fade-ins are complete.
    const auto modulated =
        ! juce::exactlyEqual (snapshot.song, 0.0f) || ! juce::exactlyEqual (snapshot.flutter, 0.0f);
    const auto fadesComplete = hn::AllTrue (dd, hn::Or (hn::Not (sounding), hn::Ge (noteSamples, rate)));
    auto soundingF = floatMask (dd, sounding);

    std::uint32_t endedBits = 0;

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        // Note time exactly as a division gives it: the pitch modulation and the envelope's stage
        // changes depend on it.
        const auto t = hn::Div (noteSamples, rate);
        const auto tf = hn::DemoteTo (df, t);

        // Control update: the first sample of a note, then every 32 samples, across blocks.
        const auto due = hn::And (sounding, hn::Le (countdown, hn::Zero (dd)));
        if (! hn::AllFalse (dd, due))
        {
            control.run (dd, due, tf, surfaceS, depthS, glintS, pressureS, primed, highPass, lowPass);
            countdown = hn::IfThenElse (due, interval, countdown);
        }
        countdown = hn::Sub (countdown, hn::IfThenElseZero (sounding, hn::Set (dd, 1.0)));

        // Pitch modulation in cents: the vibrato fades in from 0.25 s to 0.95 s, wow and flutter
        // over the first 30 ms. The pitch is summed up without fused multiply-adds (this file is
        // compiled without them), so it is the same to the last bit whichever instruction set runs
        // it: a phase that drifted by a rounding would flip pulse edges later on.
        const auto index = (size_t) i;
        auto modulation = hn::Set (dd, 1.0);
        if (modulated)
        {
            auto vibratoFade = oneF, flutterFade = oneF;
            if (! fadesComplete)
            {
                vibratoFade = hn::Clamp (hn::Div (hn::Sub (tf, hn::Set (df, 0.25f)), hn::Set (df, 0.7f)),
                                         hn::Zero (df), oneF);
                flutterFade = hn::Min (hn::Div (tf, hn::Set (df, 0.03f)), oneF);
            }
            const auto wobble = 38.0f * lfos.wow[index] + 9.0f * lfos.flut[index];
            const auto cents =
                hn::Add (hn::Mul (hn::Set (df, 26.0f * snapshot.song * lfos.vib[index]), vibratoFade),
                         hn::Mul (hn::Mul (flutterFade, hn::Set (df, snapshot.flutter)), hn::Set (df, wobble)));

            // 2^(cents / 1200) rounded to float, as the increments are float: evaluated in double,
            // so the rounding is the correct one.
            const auto octaves = hn::PromoteTo (dd, hn::Div (cents, hn::Set (df, 1200.0f)));
            const auto exact = hn::Exp (dd, hn::Mul (octaves, hn::Set (dd, 0.69314718055994530942)));
            modulation = hn::PromoteTo (dd, hn::DemoteTo (df, exact));
        }
        const auto dA = hn::DemoteTo (df, hn::Mul (hn::Mul (frequencyA, modulation), inverseRate));
        const auto dB = hn::DemoteTo (df, hn::Mul (hn::Mul (frequencyB, modulation), inverseRate));
        const auto dH = hn::DemoteTo (df, hn::Mul (hn::Mul (frequency, modulation), inverseRate));

        // Oscillators: a saw and a pulse compared from it, blended.
        const auto thresholdA =
            1.7f * juce::jlimit (0.08f, 0.92f, lfos.pwmA[index] + snapshot.widthA) - 0.85f;
        const auto sawA = polyBlepSaw (df, hn::DemoteTo (df, phaseA), dA);
        const auto pulseA = hn::IfThenElse (hn::Lt (sawA, hn::Set (df, thresholdA)), hn::Set (df, -0.75f),
                                            hn::Set (df, 0.75f));
        phaseA = advancePhase (dd, phaseA, dA);
        const auto oscA =
            hn::MulAdd (hn::Set (df, snapshot.sawGainA), sawA, hn::Mul (hn::Set (df, snapshot.pulseGainA), pulseA));

        const auto thresholdB =
            1.7f * juce::jlimit (0.08f, 0.92f, lfos.pwmB[index] + snapshot.widthB) - 0.85f;
        const auto sawB = polyBlepSaw (df, hn::DemoteTo (df, phaseB), dB);
        const auto pulseB = hn::IfThenElse (hn::Lt (sawB, hn::Set (df, thresholdB)), hn::Set (df, -0.75f),
                                            hn::Set (df, 0.75f));
        phaseB = advancePhase (dd, phaseB, dB);
        const auto oscB =
            hn::MulAdd (hn::Set (df, snapshot.sawGainB), sawB, hn::Mul (hn::Set (df, snapshot.pulseGainB), pulseB));

        // A sine whose level is zero contributes nothing, so it is not evaluated.
        const auto hull = snapshot.hullAmount > 0.0f ? sineOfCycles (dd, phaseHull) : hn::Zero (df);
        phaseHull = advancePhase (dd, phaseHull, dH);

        // Source mix: A ring-modulated by B, B, and noise.
        const auto ring = snapshot.ring;
        const auto u = nextNoise (dd, sounding, seed);
        const auto ringed = hn::Mul (hn::Mul (hn::Set (df, snapshot.gainA), oscA),
                                     hn::MulAdd (hn::Set (df, 2.0f * ring), oscB, hn::Set (df, 1.0f - ring)));
        const auto noise = hn::Mul (hn::Set (df, snapshot.noiseGain), hn::MulSub (hn::Set (df, 2.0f), u, oneF));
        const auto x = hn::Mul (hn::Set (df, 0.9f),
                                hn::Add (hn::MulAdd (hn::Set (df, snapshot.gainB), oscB, ringed), noise));

        // High-pass, then the swept low-pass.
        const auto highPassed = hn::DemoteTo (df, highPass.process (dd, hn::PromoteTo (dd, x)));
        const auto filtered = hn::DemoteTo (df, lowPass.process (dd, hn::PromoteTo (dd, highPassed)));

        // The sub sine an octave below, with its level's glide.
        const auto subSmoothing = hn::Gt (subCountdown, hn::Zero (df));
        subCountdown = hn::IfThenElse (subSmoothing, hn::Sub (subCountdown, oneF), subCountdown);
        const auto subArrives = hn::And (subSmoothing, hn::Le (subCountdown, hn::Zero (df)));
        subCurrent = hn::IfThenElse (subSmoothing, hn::Add (subCurrent, subStep), subCurrent);
        subCurrent = hn::IfThenElse (subArrives, subTarget, subCurrent);
        const auto sub = snapshot.subSounds ? sineOfCycles (dd, phaseSub) : hn::Zero (df);
        phaseSub = advancePhase (dd, phaseSub, hn::Mul (hn::Set (df, 0.5f), dH));

        // Envelope and bloom, then the velocity saturation.
        const auto env = envelope.next (dd, sounding, t);
        const auto swell = envelope.bloomGain (dd, sounding, t);
        const auto voice =
            hn::MulAdd (subCurrent, sub, hn::MulAdd (hn::Set (df, snapshot.hullAmount), hull, filtered));
        const auto v = hn::Mul (hn::Mul (voice, env), swell);
        auto y = hn::Mul (hn::Tanh (df, hn::Mul (v, drive)), driveNormaliser);

        // The "digital grain": a level raised 2.2-fold, quantised to the steps, clamped to +-1.
        if (snapshot.quantLevels >= 1)
            y = hn::Clamp (hn::Div (roundHalfAway (df, hn::Mul (y, quantScale)), hn::Set (df, quantLevels)),
                           hn::Neg (oneF), oneF);

        y = hn::IfThenElseZero (soundingF, hn::Mul (y, envelope.releaseFade (dd, env)));

        // Stereo place, and the crossfade out of a cut-off note.
        const auto c = hn::IfThenElseZero (chosenF, hn::Mul (fadeCounter, hn::Set (df, inverseFadeLength)));
        const auto direct = hn::Mul (hn::Sub (oneF, c), y);
        const auto outL = hn::MulAdd (c, heldL, hn::Mul (direct, gainL));
        const auto outR = hn::MulAdd (c, heldR, hn::Mul (direct, gainR));
        lastOutL = hn::IfThenElse (soundingF, outL, lastOutL);
        lastOutR = hn::IfThenElse (soundingF, outR, lastOutR);
        fadeCounter = hn::Max (hn::Sub (fadeCounter, oneF), hn::Zero (df));

        if (mono)
        {
            // An idle lane's fade adds only its left side into a mono bus.
            left[i] +=
                hn::GetLane (hn::SumOfLanes (df, hn::Add (outL, hn::IfThenElseZero (soundingF, outR))));
        }
        else
        {
            left[i] += hn::GetLane (hn::SumOfLanes (df, outL));
            right[i] += hn::GetLane (hn::SumOfLanes (df, outR));
        }

        noteSamples = hn::Add (noteSamples, hn::IfThenElseZero (sounding, hn::Set (dd, 1.0)));
        const auto ended = envelope.advance (dd, sounding);
        if (! hn::AllFalse (dd, ended))
        {
            sounding = hn::AndNot (ended, sounding);
            soundingF = floatMask (dd, sounding);
            std::uint8_t bits[8] {};
            hn::StoreMaskBits (dd, ended, bits);
            endedBits |= (std::uint32_t) bits[0] << lane0;
        }
    }

    highPass.store (dd, chosen, state.highPass, lane0);
    lowPass.store (dd, chosen, state.lowPass, lane0);
    envelope.store (dd, chosen, state.envelope, lane0);
    storeChosen (dd, chosen, noteSamples, state.noteSamples.data() + lane0);
    storeChosen (dd, chosen, phaseA, state.phaseA.data() + lane0);
    storeChosen (dd, chosen, phaseB, state.phaseB.data() + lane0);
    storeChosen (dd, chosen, phaseHull, state.phaseHull.data() + lane0);
    storeChosen (dd, chosen, phaseSub, state.phaseSub.data() + lane0);
    storeChosen (df, chosenF, surfaceS, state.surfaceSmoothed.data() + lane0);
    storeChosen (df, chosenF, depthS, state.depthSmoothed.data() + lane0);
    storeChosen (df, chosenF, glintS, state.glintSmoothed.data() + lane0);
    storeChosen (df, chosenF, pressureS, state.pressureSmoothed.data() + lane0);
    storeChosen (dd, chosen, primed, state.filtersPrimed.data() + lane0);
    storeChosen (dd, chosen, countdown, state.controlCountdown.data() + lane0);
    storeChosen (df, chosenF, subCurrent, state.subCurrent.data() + lane0);
    storeChosen (df, chosenF, subCountdown, state.subCountdown.data() + lane0);
    storeChosen (du, hn::RebindMask (du, chosen), seed, state.noiseSeed.data() + lane0);
    storeChosen (df, chosenF, lastOutL, state.lastOutL.data() + lane0);
    storeChosen (df, chosenF, lastOutR, state.lastOutR.data() + lane0);
    storeChosen (df, chosenF, fadeCounter, state.fadeCounter.data() + lane0);

    return endedBits;
}

static std::uint32_t RenderLanes (VoiceState& state, const RenderSnapshot& snapshot, const SharedLFOs& lfos,
                                  float* left, float* right, int startSample, int numSamples,
                                  std::uint32_t laneMask)
{
    const DD dd;
    std::uint32_t ended = 0;
    for (size_t lane0 = 0; lane0 < (size_t) numVoices; lane0 += hn::Lanes (dd))
        ended |= renderChunk (state, snapshot, lfos, left, right, startSample, numSamples, lane0, laneMask);
    return ended;
}

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cmath>

namespace SurlaSimd
{
HWY_EXPORT (RenderLanes);

std::uint32_t renderLanes (VoiceState& state, const RenderSnapshot& snapshot, const SharedLFOs& lfos,
                           float* left, float* right, int startSample, int numSamples,
                           std::uint32_t laneMask) noexcept
{
    return HWY_DYNAMIC_DISPATCH (RenderLanes) (state, snapshot, lfos, left, right, startSample, numSamples,
                                               laneMask);
}

std::vector<std::int64_t> availableTargets()
{
    std::vector<std::int64_t> targets;
    for (auto bits = hwy::SupportedTargets() & HWY_TARGETS; bits != 0; bits &= bits - 1)
        targets.push_back (bits & -bits);
    return targets;
}

const char* targetName (std::int64_t target)
{
    return hwy::TargetName (target);
}

void forceTarget (std::int64_t target)
{
    hwy::SetSupportedTargetsForTest (target);
}
} // namespace SurlaSimd

namespace
{
using SurlaParam::row;

constexpr double controlSmoothingSeconds = 0.015;
constexpr double subGlideSeconds = 0.02;
constexpr double cutOffFadeSeconds = 0.005;
constexpr float subLevel = 0.55f;  // the sub sine's level at sub = 1
constexpr float hullLevel = 0.55f; // the hull sine's level at hull = 1
constexpr float randomDetuneCents = 4.0f;
constexpr float maxCutoffScale = 4.0f;
constexpr int numSpreadSlots = numVoices; // one stereo place per voice, from hard left to hard right
} // namespace

VoiceLanes::VoiceLanes (const ParamRefs& p, const SharedLFOs& l)
    : params (p)
    , lfos (l)
{
    state.frequency.fill (440.0);
    state.frequencyA.fill (440.0);
    state.drive.fill (1.0f);
    state.driveNormaliser.fill (1.0f);
    state.cutoffScale.fill (1.0f);
    for (int lane = 0; lane < numVoices; ++lane)
        state.noiseSeed[lane] = (std::uint64_t) juce::Random().getSeed(); // a randomly seeded generator
    prepare (sampleRate);
}

void VoiceLanes::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    controlCoeff =
        1.0f - std::exp (-(float) controlInterval / (float) (sampleRate * controlSmoothingSeconds));
    subGlideSteps = (int) std::floor (subGlideSeconds * sampleRate);
    fadeLength = std::max (1, (int) (cutOffFadeSeconds * sampleRate));

    for (int lane = 0; lane < numVoices; ++lane)
    {
        state.highPass.clearState (lane);
        state.lowPass.clearState (lane);
        setSubLevel (lane, state.subTarget[lane], false);

        // The device has restarted: a cut-off fade would replay a level from before the restart.
        state.fadeCounter[lane] = 0.0f;
        state.heldL[lane] = state.heldR[lane] = 0.0f;
        state.lastOutL[lane] = state.lastOutR[lane] = 0.0f;
    }
}

void VoiceLanes::reset() noexcept
{
    prepare (sampleRate);
    nextSpreadSlot = 0;
}

void VoiceLanes::startNote (int lane, int midiNoteNumber, float velocity) noexcept
{
    auto& s = state;
    s.frequency[lane] = 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    s.noteSamples[lane] = 0.0;
    s.phaseA[lane] = s.phaseB[lane] = s.phaseHull[lane] = s.phaseSub[lane] = 0.0;

    juce::Random random ((juce::int64) s.noiseSeed[lane]);
    const auto detune = (2.0f * random.nextFloat() - 1.0f) * randomDetuneCents;
    s.noiseSeed[lane] = (std::uint64_t) random.getSeed();
    s.randomDetune[lane] = detune;
    s.frequencyA[lane] = s.frequency[lane] * std::exp2 ((double) detune / 1200.0);

    // The envelope and the sweep are captured here, so a note keeps its shape when the knobs move.
    const auto attackTime = params.load<row ("a")>();
    s.sweepAttack[lane] = params.load<row ("fA")>();
    s.sweepDecay[lane] = params.load<row ("fD")>();
    const auto bloom = params.load<row ("bloom")>();
    s.bloomAmount[lane] = bloom;

    const auto track = params.load<row ("track")>();
    const auto touch = params.load<row ("touch")>();
    s.cutoffScale[lane] = juce::jmin (std::exp2 ((float) (midiNoteNumber - 60) * track / 12.0f) *
                                          std::exp2 ((velocity - 0.6f) * 2.0f * touch),
                                      maxCutoffScale);

    const auto attackEffective = juce::jmax (attackTime * (1.35f - 0.7f * velocity), 0.0005f);
    const auto peakLevel = 0.25f + 0.75f * velocity;
    s.envelope.start (lane, attackEffective, peakLevel, params.load<row ("s")>(), params.load<row ("d")>(),
                      bloom, sampleRate);

    s.spreadPosition[lane] = ((float) nextSpreadSlot / (float) (numSpreadSlots - 1)) * 2.0f - 1.0f;
    nextSpreadSlot = (nextSpreadSlot + 1) % numSpreadSlots;

    s.pressure[lane] = 0.0f;
    s.pressureSmoothed[lane] = 0.0f;
    s.surfaceSmoothed[lane] = params.load<row ("surface")>();
    s.depthSmoothed[lane] = params.load<row ("depth")>();
    s.glintSmoothed[lane] = params.load<row ("glint")>();

    s.filtersPrimed[lane] = 0.0;
    s.highPass.clearState (lane);
    s.lowPass.clearState (lane);
    s.controlCountdown[lane] = 0.0; // the first rendered sample runs a control update

    setSubLevel (lane, subLevel * params.load<row ("sub")>(), false);

    const auto drive = 1.65f * (0.85f + 0.3f * velocity);
    s.drive[lane] = drive;
    s.driveNormaliser[lane] = 1.0f / std::tanh (drive);

    // The cut-off fade is left running: a note started in a lane that was just cut off crossfades
    // out of it.
    publishStage (lane);
}

void VoiceLanes::release (int lane) noexcept
{
    state.envelope.startRelease (lane, params.load<row ("r")>(), sampleRate);
    publishStage (lane);
}

void VoiceLanes::cutOff (int lane) noexcept
{
    state.heldL[lane] = state.lastOutL[lane];
    state.heldR[lane] = state.lastOutR[lane];
    state.fadeCounter[lane] = (float) fadeLength;
    state.envelope.stop (lane);
    publishStage (lane);
}

void VoiceLanes::setPressure (int lane, float pressure) noexcept
{
    state.pressure[lane] = juce::jlimit (0.0f, 1.0f, pressure);
}

void VoiceLanes::setRandomSeed (int lane, juce::int64 seed) noexcept
{
    state.noiseSeed[lane] = (std::uint64_t) seed;
}

void VoiceLanes::setSubLevel (int lane, float level, bool glide) noexcept
{
    auto& s = state;
    if (! glide || subGlideSteps <= 0)
    {
        s.subCurrent[lane] = s.subTarget[lane] = level;
        s.subCountdown[lane] = 0.0f;
        return;
    }

    if (juce::approximatelyEqual (level, s.subTarget[lane]))
        return;

    s.subTarget[lane] = level;
    s.subCountdown[lane] = (float) subGlideSteps;
    s.subStep[lane] = (s.subTarget[lane] - s.subCurrent[lane]) / (float) subGlideSteps;
}

void VoiceLanes::publishStage (int lane) noexcept
{
    stageReading[lane].store ((int) state.envelope.stage[lane], std::memory_order_relaxed);
}

std::uint32_t VoiceLanes::render (float* left, float* right, int startSample, int numSamples,
                                  std::uint32_t laneMask) noexcept
{
    if (numSamples <= 0)
        return 0;

    // Every parameter the voices use, read once for the call.
    RenderSnapshot snapshot {};
    snapshot.sampleRate = sampleRate;
    snapshot.controlCoeff = controlCoeff;
    snapshot.inverseFadeLength = 1.0f / (float) fadeLength;

    const auto halfPi = juce::MathConstants<float>::halfPi;
    const auto thetaA = params.load<row ("waveA")>() * halfPi;
    const auto thetaB = params.load<row ("waveB")>() * halfPi;
    snapshot.sawGainA = 0.5f * std::cos (thetaA);
    snapshot.pulseGainA = 0.5f * std::sin (thetaA);
    snapshot.sawGainB = 0.5f * std::cos (thetaB);
    snapshot.pulseGainB = 0.5f * std::sin (thetaB);
    snapshot.widthA = params.load<row ("widthA")>();
    snapshot.widthB = params.load<row ("widthB")>();

    snapshot.ring = params.load<row ("ring")>();
    snapshot.gainA = 0.9f * params.load<row ("levA")>();
    snapshot.gainB = (1.0f - 0.5f * snapshot.ring) * 0.7f * params.load<row ("levB")>();
    snapshot.noiseGain = 0.35f * params.load<row ("noise")>();

    snapshot.song = params.load<row ("song")>();
    snapshot.flutter = params.load<row ("flutter")>();
    snapshot.surface = params.load<row ("surface")>();
    snapshot.depth = params.load<row ("depth")>();
    snapshot.glint = params.load<row ("glint")>();
    snapshot.touch = params.load<row ("touch")>();
    snapshot.hullAmount = hullLevel * params.load<row ("hull")>();

    // 256 steps at bit = 0 down to 2 at bit = 1; off at the very bottom of the range.
    const auto bit = params.load<row ("bit")>();
    snapshot.quantLevels = bit <= 0.001f ? 0 : std::max (2, (int) std::round (std::exp2 (8.0f - 7.0f * bit)));

    const auto detB = params.load<row ("detB")>();
    const auto wide = params.load<row ("wide")>();
    const auto sub = subLevel * params.load<row ("sub")>();

    snapshot.frequencyB = state.frequency; // lanes that do not sound still compute a finite pitch
    snapshot.subSounds = false;
    for (int lane = 0; lane < numVoices; ++lane)
    {
        if (((laneMask >> lane) & 1u) == 0 || state.envelope.getStage (lane) == VoiceEnvelope::idle)
            continue;

        setSubLevel (lane, sub, true);
        snapshot.subSounds = snapshot.subSounds || ! juce::exactlyEqual (state.subCurrent[lane], 0.0f) ||
                             ! juce::exactlyEqual (state.subTarget[lane], 0.0f);

        // Equal-power placement among the stereo slots, spread by `wide`.
        const auto p = state.spreadPosition[lane] * wide;
        const auto angle =
            p < -1.0f ? 0.0f : (std::min (p, 1.0f) + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
        snapshot.gainL[lane] = std::cos (angle);
        snapshot.gainR[lane] = std::sin (angle);
        snapshot.frequencyB[lane] =
            state.frequency[lane] * std::exp2 ((double) (detB - state.randomDetune[lane]) / 1200.0);
    }

    const auto ended =
        SurlaSimd::renderLanes (state, snapshot, lfos, left, right, startSample, numSamples, laneMask);

    for (int lane = 0; lane < numVoices; ++lane)
        if (((laneMask >> lane) & 1u) != 0)
            publishStage (lane);

    return ended;
}

#endif // HWY_ONCE
