// SPDX-License-Identifier: AGPL-3.0-or-later
// The stages of the voices' signal flow on vectors of voice lanes, in signal order, compiled once
// per instruction set (engine/voice/VoiceLanes.h says how the lanes work). Each stage is a struct of
// registers for one chunk of lanes, made as a Held<Stage>, with a function per sample. Include it
// after hwy/highway.h, inside a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_VOICE_STAGES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_VOICE_STAGES_INL_H_
#undef SURLA_ENGINE_VOICE_STAGES_INL_H_
#else
#define SURLA_ENGINE_VOICE_STAGES_INL_H_
#endif

#include <algorithm>
#include <limits>

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "engine/voice/Lanes-inl.h"
#include "engine/voice/RampedBiquad-inl.h"
#include "engine/voice/VoiceLanes.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** The vector types of a stage that runs on the tag of doubles D, with its floats in the same
    lanes. */
template <class D> struct VoiceLaneTypes
{
    using Tag = D;
    using State = VoiceState;
    using DF = hn::Rebind<float, D>;
    using DU = hn::Rebind<std::uint64_t, D>;
    using V = hn::Vec<D>;
    using VF = hn::Vec<DF>;
    using M = hn::Mask<D>;
    using MF = hn::Mask<DF>;
};

/** sin (2 pi phase) for a phase in cycles, 0 .. 1: folded to -0.5 .. 0.5 in double first, so that
    the float argument stays exact to well below the float result's rounding. */
template <class D> HWY_INLINE hn::Vec<hn::Rebind<float, D>> sineOfCycles (D d, hn::Vec<D> phase)
{
    const auto folded =
        hn::IfThenElse (hn::Ge (phase, hn::Set (d, 0.5)), hn::Sub (phase, hn::Set (d, 1.0)), phase);
    const hn::Rebind<float, D> df;
    return hn::Sin (df, hn::DemoteTo (df, hn::Mul (folded, hn::Set (d, 6.283185307179586476925286766559))));
}

/** The phase moved on by one increment, wrapped into 0 .. 1. */
template <class D>
HWY_INLINE hn::Vec<D> advancePhase (D d, hn::Vec<D> phase, hn::Vec<hn::Rebind<float, D>> increment)
{
    const auto moved = hn::Add (phase, hn::PromoteTo (d, increment));
    const auto one = hn::Set (d, 1.0);
    return hn::IfThenElse (hn::Ge (moved, one), hn::Sub (moved, one), moved);
}

/** The note's own clock: samples since it started, counted for the sounding lanes. */
template <class D> struct NoteClockLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::M;

    // Written out so that it is compiled for the target, as an implicit one is not: on NEON the
    // vector type has a constructor of its own, which only code compiled for the target may call.
    // The register is a field, loaded when the stage is made.
    HWY_INLINE NoteClockLanes() {}

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (samples, s.noteSamples);
    }

    /** Note time in seconds, exactly as the division gives it: the pitch modulation and the
        envelope's stage changes depend on it. */
    HWY_INLINE V seconds (V rate) const { return hn::Div (samples, rate); }

    /** True when every sounding lane is at least `atLeast` samples into its note. */
    HWY_INLINE bool allPast (D d, M sounding, V atLeast) const
    {
        return hn::AllTrue (d, hn::Or (hn::Not (sounding), hn::Ge (samples, atLeast)));
    }

    HWY_INLINE void advance (D d, M sounding)
    {
        samples = hn::Add (samples, hn::IfThenElseZero (sounding, hn::Set (d, 1.0)));
    }

    V samples;
};

/** The control update: every controlInterval samples of a note (its first sample first), the
    control values move a step towards the parameters, the low-pass cutoff follows its sweep, bloom
    and pressure, and both filters are designed anew (a glide from the current coefficients, or at
    once on the note's first update).
*/
template <class D> struct FilterControlLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::M;

    /** The note's captured values (cutoff scale, sweep, bloom) and its pressure are read from
        `state` at each update: most samples have none, so they take no register. */
    FilterControlLanes (const LaneChunk<D>& chunk, const VoiceState& s, const RenderSnapshot& snap)
        : state (s)
        , lane0 (chunk.lane0)
        , snapshot (snap)
        , capHigh (std::min (0.45f * (float) snap.sampleRate, 15000.0f))
        , capBase (std::min (capHigh, 14000.0f))
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (surface, s.surfaceSmoothed);
        f.held (depth, s.depthSmoothed);
        f.held (glint, s.glintSmoothed);
        f.held (pressure, s.pressureSmoothed);
        f.held (primed, s.filtersPrimed);
        f.held (countdown, s.controlCountdown);
    }

    /** Runs the update for the sounding lanes that are due at note time tf (seconds), and counts
        down to the next. */
    HWY_INLINE void next (D d, M sounding, VF tf, RampedBiquadLanes<D>& highPass,
                          RampedBiquadLanes<D>& lowPass)
    {
        const auto due = hn::And (sounding, hn::Le (countdown, hn::Zero (d)));
        if (! hn::AllFalse (d, due))
        {
            update (d, due, tf, highPass, lowPass);
            countdown = hn::IfThenElse (due, hn::Set (d, (double) VoiceLanes::controlInterval), countdown);
        }
        countdown = hn::Sub (countdown, hn::IfThenElseZero (sounding, hn::Set (d, 1.0)));
    }

    HWY_INLINE void update (D d, M due, VF tf, RampedBiquadLanes<D>& highPass, RampedBiquadLanes<D>& lowPass)
    {
        const DF df;
        const auto dueF = floatMask (d, due);
        const auto k = hn::Set (df, snapshot.controlCoeff);
        const auto smooth = [&] (VF value, VF target)
        { return hn::IfThenElse (dueF, hn::MulAdd (k, hn::Sub (target, value), value), value); };
        surface = smooth (surface, hn::Set (df, snapshot.surface));
        depth = smooth (depth, hn::Set (df, snapshot.depth));
        glint = smooth (glint, hn::Set (df, snapshot.glint));
        const auto pressureNow = hn::Load (df, state.pressure.data() + lane0);
        pressure = smooth (pressure, hn::Mul (pressureNow, hn::Set (df, snapshot.touch)));

        const auto high = hn::Set (df, capHigh);
        const auto top = hn::Set (df, capBase);
        auto base = hn::Mul (depth, hn::Load (df, state.cutoffScale.data() + lane0));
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
            hn::Min (hn::Mul (sweep, hn::MulAdd (hn::Set (df, 2.5f), pressure, hn::Set (df, 1.0f))), high);

        const auto lowest = hn::Set (d, 10.0), highest = hn::Set (d, 0.49 * snapshot.sampleRate);
        const auto glintWide = hn::PromoteTo (d, glint);
        const auto qFloor = hn::Set (d, 0.05);
        const auto glide = hn::Ne (primed, hn::Zero (d));

        highPass.design (d, due, glide, true, hn::Clamp (hn::PromoteTo (d, surface), lowest, highest),
                         hn::Max (hn::MulAdd (hn::Set (d, 3.0), glintWide, hn::Set (d, 0.4)), qFloor),
                         snapshot.sampleRate);
        lowPass.design (d, due, glide, false, hn::Clamp (hn::PromoteTo (d, cutoff), lowest, highest),
                        hn::Max (hn::MulAdd (hn::Set (d, 9.0), glintWide, hn::Set (d, 0.5)), qFloor),
                        snapshot.sampleRate);

        primed = hn::IfThenElse (due, hn::Set (d, 1.0), primed);
    }

    const VoiceState& state;
    const size_t lane0;
    const RenderSnapshot& snapshot;
    const float capHigh, capBase;       // Hz: the cutoff's ceiling, and that of its base and sustain
    VF surface, depth, glint, pressure; // the smoothed controls
    V primed, countdown;
};

/** Each lane's phase increments for one sample, in cycles. */
template <class DF> struct Increments
{
    hn::Vec<DF> a, b, hull;
};

/** Pitch modulation in cents: the vibrato fades in from 0.25 s to 0.95 s of the note, wow and
    flutter over its first 30 ms. The pitch is summed up without fused multiply-adds, so it is the
    same to the last bit whichever instruction set runs it.
*/
template <class D> struct PitchLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::VF;

    /** fadesComplete: every sounding lane is past all fade-ins (a second into its note). */
    PitchLanes (const LaneChunk<D>& chunk, const VoiceState&, const RenderSnapshot& s, const SharedLFOs& l,
                bool fadesComplete)
        : snapshot (s)
        , lfos (l)
        , frequencyB (hn::Load (D(), s.frequencyB.data() + chunk.lane0))
        , inverseRate (hn::Set (D(), 1.0 / s.sampleRate))
        // Without vibrato, wow and flutter the pitch is the note's.
        , modulated (! juce::exactlyEqual (s.song, 0.0f) || ! juce::exactlyEqual (s.flutter, 0.0f))
        , faded (fadesComplete)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.input (frequency, s.frequency);
        f.input (frequencyA, s.frequencyA);
    }

    /** The increments at sample `index` of the shared modulators, at note time tf (seconds). */
    HWY_INLINE Increments<DF> next (D d, size_t index, VF tf) const
    {
        const DF df;
        const auto one = hn::Set (df, 1.0f);
        auto modulation = hn::Set (d, 1.0);
        if (modulated)
        {
            auto vibratoFade = one, flutterFade = one;
            if (! faded)
            {
                vibratoFade = hn::Clamp (hn::Div (hn::Sub (tf, hn::Set (df, 0.25f)), hn::Set (df, 0.7f)),
                                         hn::Zero (df), one);
                flutterFade = hn::Min (hn::Div (tf, hn::Set (df, 0.03f)), one);
            }
            const auto wobble = 38.0f * lfos.wow[index] + 9.0f * lfos.flut[index];
            const auto cents = hn::Add (
                hn::Mul (hn::Set (df, 26.0f * snapshot.song * lfos.vib[index]), vibratoFade),
                hn::Mul (hn::Mul (flutterFade, hn::Set (df, snapshot.flutter)), hn::Set (df, wobble)));

            // 2^(cents / 1200) rounded to float, as the increments are float: evaluated in double,
            // so the rounding is the correct one.
            const auto octaves = hn::PromoteTo (d, hn::Div (cents, hn::Set (df, 1200.0f)));
            const auto exact = hn::Exp (d, hn::Mul (octaves, hn::Set (d, 0.69314718055994530942)));
            modulation = hn::PromoteTo (d, hn::DemoteTo (df, exact));
        }
        return { hn::DemoteTo (df, hn::Mul (hn::Mul (frequencyA, modulation), inverseRate)),
                 hn::DemoteTo (df, hn::Mul (hn::Mul (frequencyB, modulation), inverseRate)),
                 hn::DemoteTo (df, hn::Mul (hn::Mul (frequency, modulation), inverseRate)) };
    }

    const RenderSnapshot& snapshot;
    const SharedLFOs& lfos;
    V frequency, frequencyA;
    const V frequencyB, inverseRate;
    const bool modulated, faded;
};

/** What the oscillators give for one sample. */
template <class DF> struct Sources
{
    hn::Vec<DF> a, b, hull;
};

/** Oscillators A and B, each a saw with its corners band-limited and a pulse compared from it,
    blended by the wave shape; and the hull sine at the note's pitch, added after the filters.
*/
template <class D> struct OscillatorLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::VF;

    OscillatorLanes (const RenderSnapshot& s, const SharedLFOs& l)
        : snapshot (s)
        , lfos (l)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (phaseA, s.phaseA);
        f.held (phaseB, s.phaseB);
        f.held (phaseHull, s.phaseHull);
    }

    HWY_INLINE Sources<DF> next (D d, size_t index, const Increments<DF>& step)
    {
        const auto a = sawAndPulse (d, phaseA, step.a, lfos.pwmA[index] + snapshot.widthA, snapshot.sawGainA,
                                    snapshot.pulseGainA);
        const auto b = sawAndPulse (d, phaseB, step.b, lfos.pwmB[index] + snapshot.widthB, snapshot.sawGainB,
                                    snapshot.pulseGainB);

        // A sine whose level is zero contributes nothing, so it is not evaluated.
        const auto hull = snapshot.hullAmount > 0.0f ? sineOfCycles (d, phaseHull) : hn::Zero (DF());
        phaseHull = advancePhase (d, phaseHull, step.hull);
        return { a, b, hull };
    }

    /** Naive saw with its two discontinuity corners smoothed by a polynomial band-limited step; p
        is the phase in cycles, dt the phase increment. */
    static HWY_INLINE VF polyBlepSaw (DF df, VF p, VF dt)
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

    /** One oscillator's sample: the saw, and the pulse that is low while the saw is below the
        threshold its width sets (its edges are not band-limited), blended; then the phase moves on. */
    static HWY_INLINE VF sawAndPulse (D d, V& phase, VF increment, float width, float sawGain,
                                      float pulseGain)
    {
        const DF df;
        const auto threshold = 1.7f * juce::jlimit (0.08f, 0.92f, width) - 0.85f;
        const auto saw = polyBlepSaw (df, hn::DemoteTo (df, phase), increment);
        const auto pulse =
            hn::IfThenElse (hn::Lt (saw, hn::Set (df, threshold)), hn::Set (df, -0.75f), hn::Set (df, 0.75f));
        phase = advancePhase (d, phase, increment);
        return hn::MulAdd (hn::Set (df, sawGain), saw, hn::Mul (hn::Set (df, pulseGain), pulse));
    }

    const RenderSnapshot& snapshot;
    const SharedLFOs& lfos;
    V phaseA, phaseB, phaseHull; // cycles
};

/** The source mix before the filters: A ring-modulated by B, B, and noise from each lane's own
    generator (the framework's 48-bit linear congruential sequence, drawn only by sounding lanes).
*/
template <class D> struct SourceMixLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::DU;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::M;

    explicit SourceMixLanes (const RenderSnapshot& s)
        : snapshot (s)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (seed, s.noiseSeed);
    }

    HWY_INLINE VF next (D d, M sounding, const Sources<DF>& in)
    {
        const DF df;
        const auto u = nextNoise (d, sounding);
        const auto ring = snapshot.ring;
        const auto ringed = hn::Mul (hn::Mul (hn::Set (df, snapshot.gainA), in.a),
                                     hn::MulAdd (hn::Set (df, 2.0f * ring), in.b, hn::Set (df, 1.0f - ring)));
        const auto noise = hn::Mul (hn::Set (df, snapshot.noiseGain),
                                    hn::MulSub (hn::Set (df, 2.0f), u, hn::Set (df, 1.0f)));
        return hn::Mul (hn::Set (df, 0.9f),
                        hn::Add (hn::MulAdd (hn::Set (df, snapshot.gainB), in.b, ringed), noise));
    }

    /** The next draw of each lane's generator as the generator's nextFloat gives it: 0 .. 1 - 2^-23.
        Only the lanes in `drawing` move on. */
    HWY_INLINE VF nextNoise (D d, M drawing)
    {
        const DU du;
        const auto next = hn::And (hn::Add (hn::Mul (seed, hn::Set (du, 0x5deece66dULL)), hn::Set (du, 11)),
                                   hn::Set (du, 0xffffffffffffULL));
        seed = hn::IfThenElse (hn::RebindMask (du, drawing), next, seed);
        const auto bits = hn::And (hn::ShiftRight<16> (next), hn::Set (du, 0xffffffffULL));
        const DF df;
        const auto u =
            hn::Mul (hn::DemoteTo (df, hn::ConvertTo (d, hn::BitCast (hn::Rebind<std::int64_t, D>(), bits))),
                     hn::Set (df, 1.0f / 4294967296.0f));
        return hn::Min (u, hn::Set (df, 1.0f - std::numeric_limits<float>::epsilon()));
    }

    const RenderSnapshot& snapshot;
    hn::Vec<DU> seed;
};

/** The sub sine an octave below the note, after the filters, at a level that glides linearly over
    20 ms when the parameter moves.
*/
template <class D> struct SubGlideLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::VF;

    explicit SubGlideLanes (const RenderSnapshot& s)
        : snapshot (s)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (phase, s.phaseSub);
        f.held (level, s.subCurrent);
        f.held (countdown, s.subCountdown);
        f.input (target, s.subTarget);
        f.input (step, s.subStep);
    }

    /** x with the sub sine added at its level; hullIncrement is the note's own phase increment. */
    HWY_INLINE VF addTo (D d, VF x, VF hullIncrement)
    {
        const DF df;
        const auto one = hn::Set (df, 1.0f);
        const auto gliding = hn::Gt (countdown, hn::Zero (df));
        countdown = hn::IfThenElse (gliding, hn::Sub (countdown, one), countdown);
        const auto arrives = hn::And (gliding, hn::Le (countdown, hn::Zero (df)));
        level = hn::IfThenElse (gliding, hn::Add (level, step), level);
        level = hn::IfThenElse (arrives, target, level);
        const auto sine = snapshot.subSounds ? sineOfCycles (d, phase) : hn::Zero (df);
        phase = advancePhase (d, phase, hn::Mul (hn::Set (df, 0.5f), hullIncrement));
        return hn::MulAdd (level, sine, x);
    }

    const RenderSnapshot& snapshot;
    V phase; // cycles
    VF level, countdown, target, step;
};

/** Velocity saturation, tanh at a drive set by the velocity and normalised to full scale, then
    the "digital grain": the level raised 2.2-fold, quantised to the steps, clamped to +-1.
*/
template <class D> struct SaturationLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::VF;

    explicit SaturationLanes (const RenderSnapshot& s)
        : levels ((float) s.quantLevels)
        , on (s.quantLevels >= 1)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.input (drive, s.drive);
        f.input (normaliser, s.driveNormaliser);
    }

    HWY_INLINE VF next (VF v) const
    {
        const DF df;
        const auto y = hn::Mul (hn::Tanh (df, hn::Mul (v, drive)), normaliser);
        if (! on)
            return y;
        const auto one = hn::Set (df, 1.0f);
        return hn::Clamp (
            hn::Div (roundHalfAway (df, hn::Mul (y, hn::Set (df, 2.2f * levels))), hn::Set (df, levels)),
            hn::Neg (one), one);
    }

    /** The nearest integer, halves away from zero. */
    static HWY_INLINE VF roundHalfAway (DF df, VF x)
    {
        const auto whole = hn::Trunc (x);
        const auto half = hn::Ge (hn::Abs (hn::Sub (x, whole)), hn::Set (df, 0.5f));
        return hn::Add (whole, hn::IfThenElseZero (half, hn::CopySignToAbs (hn::Set (df, 1.0f), x)));
    }

    const float levels;
    const bool on;
    VF drive, normaliser;
};

/** Left and right of one sample. */
template <class DF> struct Stereo
{
    hn::Vec<DF> left, right;
};

/** The voice's place in the stereo field, and the crossfade out of a cut-off note: a lane cut off
    while sounding fades its last output out over 5 ms, also under a new note that starts in it.
*/
template <class D> struct FadeAndPanLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::MF;

    FadeAndPanLanes (const LaneChunk<D>& chunk, const VoiceState&, const RenderSnapshot& s)
        : gainL (hn::Load (DF(), s.gainL.data() + chunk.lane0))
        , gainR (hn::Load (DF(), s.gainR.data() + chunk.lane0))
        , inverseFadeLength (s.inverseFadeLength)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (lastOutL, s.lastOutL);
        f.held (lastOutR, s.lastOutR);
        f.held (fadeCounter, s.fadeCounter);
        f.input (heldL, s.heldL);
        f.input (heldR, s.heldR);
    }

    /** y placed, and mixed with what fades out; chosen and sounding as floats. */
    HWY_INLINE Stereo<DF> next (MF chosen, MF sounding, VF y)
    {
        const DF df;
        const auto one = hn::Set (df, 1.0f);
        const auto c = hn::IfThenElseZero (chosen, hn::Mul (fadeCounter, hn::Set (df, inverseFadeLength)));
        const auto direct = hn::Mul (hn::Sub (one, c), y);
        const auto outL = hn::MulAdd (c, heldL, hn::Mul (direct, gainL));
        const auto outR = hn::MulAdd (c, heldR, hn::Mul (direct, gainR));
        lastOutL = hn::IfThenElse (sounding, outL, lastOutL);
        lastOutR = hn::IfThenElse (sounding, outR, lastOutR);
        fadeCounter = hn::Max (hn::Sub (fadeCounter, one), hn::Zero (df));
        return { outL, outR };
    }

    const VF gainL, gainR;
    const float inverseFadeLength;
    VF lastOutL, lastOutR, fadeCounter, heldL, heldR;
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
