// SPDX-License-Identifier: AGPL-3.0-or-later
// The stages of the voices' signal flow on vectors of voice lanes, in signal order, compiled once
// per instruction set (engine/voice/VoiceLanes.h says how the lanes and the passes work). Each
// stage is a struct of registers for one chunk of lanes, made as a Held<Stage> for a run, with a
// function per sample. Include it after hwy/highway.h, inside a translation unit that is
// re-included for each target.

#if defined(SURLA_ENGINE_VOICE_VOICE_STAGES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_VOICE_VOICE_STAGES_INL_H_
#undef SURLA_ENGINE_VOICE_VOICE_STAGES_INL_H_
#else
#define SURLA_ENGINE_VOICE_VOICE_STAGES_INL_H_
#endif

#include <algorithm>
#include <array>
#include <limits>

#include <hwy/highway.h>

#include "engine/simd/ExactMath-inl.h"
#include "engine/voice/Lanes-inl.h"
#include "engine/voice/RampedBiquad-inl.h"
#include "engine/voice/VoiceLanes.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** The voice's fixed amounts, named where the stages use them. */
namespace Voice
{
// Pitch modulation, cents at full depth, and the fade-ins of the note's first second.
constexpr float vibratoCents = 26.0f, wowCents = 38.0f, flutterCents = 9.0f;
constexpr float vibratoFadeStart = 0.25f, vibratoFadeSeconds = 0.7f; // in from 0.25 s to 0.95 s
constexpr float flutterFadeSeconds = 0.03f;
constexpr float centsPerOctave = 1200.0f;

// The low-pass cut-off: its base never below 60 Hz nor above 14 kHz, its sweep and pressure never
// above 15 kHz, nor either above 0.45 of the rate.
constexpr float lowestBaseHz = 60.0f, highestBaseHz = 14000.0f, highestCutoffHz = 15000.0f;
constexpr float highestCutoffOfRate = 0.45f;
constexpr float sweepPeakRatio = 4.5f;            // the sweep's peak over the base
constexpr float shortestSweepAttack = 0.004f;     // seconds
constexpr float sweepDecayTimeConstants = 2.5f;   // the sweep decay's time over its time constant
constexpr float shortestSweepTimeConstant = 0.012f;
constexpr float bloomCutoffLift = 3.5f;           // bloom 1 lifts the sweep's sustain 4.5-fold
constexpr float pressureCutoffLift = 2.5f;        // full pressure raises the cut-off 3.5-fold

// The designs' limits and resonances: q = resonance x slope + offset, never below 0.05.
constexpr double lowestDesignHz = 10.0, highestDesignOfRate = 0.49;
constexpr double highPassQSlope = 3.0, highPassQOffset = 0.4;
constexpr double lowPassQSlope = 9.0, lowPassQOffset = 0.5;
constexpr double lowestQ = 0.05;

// The source mix and the quantiser.
constexpr float sourceLevel = 0.9f;
constexpr float pulseLow = -0.75f, pulseHigh = 0.75f;
constexpr float narrowestPulse = 0.08f, widestPulse = 0.92f;
constexpr float pulseThresholdSpan = 1.7f, pulseThresholdOffset = 0.85f; // width 0.5: threshold 0
constexpr float quantiserDrive = 2.2f;
} // namespace Voice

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
    using Maths = ExactMath::Lanes<D>;
};

/** sin (2 pi phase) for a phase in cycles, 0 .. 1, rounded to float: folded to -1/2 .. 1/2 first. */
template <class D> HWY_INLINE hn::Vec<hn::Rebind<float, D>> sineOfCycles (D d, hn::Vec<D> phase)
{
    const auto folded =
        hn::IfThenElse (hn::Ge (phase, hn::Set (d, 0.5)), hn::Sub (phase, hn::Set (d, 1.0)), phase);
    return hn::DemoteTo (hn::Rebind<float, D>(), ExactMath::sinCycles<ExactMath::Lanes<D>> (folded));
}

/** The phase moved on by one increment, wrapped into 0 .. 1. */
template <class D>
HWY_INLINE hn::Vec<D> advancePhase (D d, hn::Vec<D> phase, hn::Vec<hn::Rebind<float, D>> increment)
{
    const auto moved = hn::Add (phase, hn::PromoteTo (d, increment));
    const auto one = hn::Set (d, 1.0);
    return hn::IfThenElse (hn::Ge (moved, one), hn::Sub (moved, one), moved);
}

/** The sounding lanes at sample j of a run: those whose end is later. */
template <class D> HWY_INLINE hn::Mask<D> soundingAt (D d, int j, hn::Vec<D> endSample)
{
    return hn::Lt (hn::Set (d, (double) j), endSample);
}

/** A chunk's lanes of a row of RunScratch. */
template <class DF> HWY_INLINE hn::Vec<DF> loadRow (DF df, const float (&row)[numVoices], size_t lane0)
{
    return hn::Load (df, row + lane0);
}

template <class DF> HWY_INLINE void storeRow (DF df, hn::Vec<DF> v, float (&row)[numVoices], size_t lane0)
{
    hn::Store (v, df, row + lane0);
}

//==================================================================================================
// The timeline pass.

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
    control values move a step towards the parameters, the low-pass cut-off follows its sweep,
    bloom and pressure, and both filters' designs are handed to the filter pass (a glide from the
    current coefficients, or at once on the note's first update).
*/
template <class D> struct FilterControlLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::M;
    using typename VoiceLaneTypes<D>::Maths;

    /** The note's captured values (cutoff scale, sweep, bloom) and its pressure are read from
        `state` at each update: most samples have none, so they take no register. */
    FilterControlLanes (const LaneChunk<D>& chunk, const VoiceState& s, const RenderSnapshot& snap)
        : state (s)
        , lane0 (chunk.lane0)
        , snapshot (snap)
        , capHigh (std::min (Voice::highestCutoffOfRate * (float) snap.sampleRate, Voice::highestCutoffHz))
        , capBase (std::min (capHigh, Voice::highestBaseHz))
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (highPassHz, s.highPassHz);
        f.held (lowPassBaseHz, s.lowPassBaseHz);
        f.held (resonance, s.resonance);
        f.held (pressure, s.pressureAmount);
        f.held (primed, s.filtersPrimed);
        f.held (countdown, s.controlCountdown);
    }

    /** Runs the update for the sounding lanes that are due at sample j of the run, note time tf
        (seconds), recording the designs in `updates`; then counts down to the next. */
    HWY_INLINE void next (D d, M sounding, VF tf, int j, RunScratch& run)
    {
        next (d, sounding, j, run, [tf] { return tf; });
    }

    /** The same, the note time asked for only when a lane is due. */
    template <class NoteTime> HWY_INLINE void next (D d, M sounding, int j, RunScratch& run, NoteTime&& noteTime)
    {
        const auto due = hn::And (sounding, hn::Le (countdown, hn::Zero (d)));
        if (! hn::AllFalse (d, due))
        {
            update (d, due, noteTime(), j, run);
            countdown = hn::IfThenElse (due, hn::Set (d, (double) VoiceLanes::controlInterval), countdown);
        }
        countdown = hn::Sub (countdown, hn::IfThenElseZero (sounding, hn::Set (d, 1.0)));
    }

    HWY_INLINE void update (D d, M due, VF tf, int j, RunScratch& run)
    {
        const DF df;
        const auto dueF = floatMask (d, due);
        const auto k = hn::Set (df, snapshot.controlCoeff);
        const auto smooth = [&] (VF value, VF target)
        { return hn::IfThenElse (dueF, hn::Add (hn::Mul (k, hn::Sub (target, value)), value), value); };
        highPassHz = smooth (highPassHz, hn::Set (df, snapshot.highPassHz));
        lowPassBaseHz = smooth (lowPassBaseHz, hn::Set (df, snapshot.lowPassHz));
        resonance = smooth (resonance, hn::Set (df, snapshot.resonance));
        const auto pressureNow = hn::Load (df, state.pressure.data() + lane0);
        pressure = smooth (pressure, hn::Mul (pressureNow, hn::Set (df, snapshot.touch)));

        const auto high = hn::Set (df, capHigh);
        const auto top = hn::Set (df, capBase);
        const auto lowest = hn::Set (df, Voice::lowestBaseHz);
        auto base = hn::Mul (lowPassBaseHz, hn::Load (df, state.cutoffScale.data() + lane0));
        base = hn::IfThenElse (hn::Lt (base, lowest), lowest, hn::Min (base, top));
        const auto peak = hn::Min (high, hn::Mul (hn::Set (df, Voice::sweepPeakRatio), base));

        // The sweep rises from base to peak as a square root over the sweep attack, then falls back
        // exponentially to a sustain that bloom lifts above base.
        const auto fa = hn::Max (hn::Load (df, state.sweepAttack.data() + lane0), hn::Set (df, Voice::shortestSweepAttack));
        const auto rise = hn::Add (hn::Mul (hn::Sub (peak, base), hn::Sqrt (hn::Div (tf, fa))), base);
        const auto tau = hn::Max (hn::Div (hn::Load (df, state.sweepDecay.data() + lane0),
                                           hn::Set (df, Voice::sweepDecayTimeConstants)),
                                  hn::Set (df, Voice::shortestSweepTimeConstant));
        const auto lift = hn::Add (hn::Mul (hn::Set (df, Voice::bloomCutoffLift),
                                            hn::Load (df, state.bloomAmount.data() + lane0)),
                                   hn::Set (df, 1.0f));
        const auto sustain = hn::Min (top, hn::Mul (base, lift));
        const auto exponent = hn::PromoteTo (d, hn::Neg (hn::Div (hn::Sub (tf, fa), tau)));
        const auto fallen = hn::DemoteTo (df, ExactMath::exp<Maths> (exponent));
        const auto fall = hn::Add (hn::Mul (hn::Sub (peak, sustain), fallen), sustain);
        const auto sweep = hn::IfThenElse (hn::Gt (fa, tf), rise, fall);
        const auto pressureLift =
            hn::Add (hn::Mul (hn::Set (df, Voice::pressureCutoffLift), pressure), hn::Set (df, 1.0f));
        const auto cutoff = hn::Min (hn::Mul (sweep, pressureLift), high);

        const auto lowestHz = hn::Set (d, Voice::lowestDesignHz);
        const auto highestHz = hn::Set (d, Voice::highestDesignOfRate * snapshot.sampleRate);
        const auto resonanceWide = hn::PromoteTo (d, resonance);
        const auto qFloor = hn::Set (d, Voice::lowestQ);
        const auto q = [&] (double slope, double offset)
        { return hn::Max (hn::Add (hn::Mul (hn::Set (d, slope), resonanceWide), hn::Set (d, offset)), qFloor); };

        auto& u = run.updates[run.numUpdates++];
        u.sample = j;
        hn::Store (hn::IfThenElseZero (due, hn::Set (d, 1.0)), d, u.due.data() + lane0);
        hn::Store (primed, d, u.glide.data() + lane0);
        hn::Store (hn::Clamp (hn::PromoteTo (d, highPassHz), lowestHz, highestHz), d, u.highPassHz.data() + lane0);
        hn::Store (q (Voice::highPassQSlope, Voice::highPassQOffset), d, u.highPassQ.data() + lane0);
        hn::Store (hn::Clamp (hn::PromoteTo (d, cutoff), lowestHz, highestHz), d, u.lowPassHz.data() + lane0);
        hn::Store (q (Voice::lowPassQSlope, Voice::lowPassQOffset), d, u.lowPassQ.data() + lane0);

        primed = hn::IfThenElse (due, hn::Set (d, 1.0), primed);
    }

    const VoiceState& state;
    const size_t lane0;
    const RenderSnapshot& snapshot;
    const float capHigh, capBase;                         // Hz: the cutoff's ceiling, and that of its base and sustain
    VF highPassHz, lowPassBaseHz, resonance, pressure;    // the smoothed controls
    V primed, countdown;
};

//==================================================================================================
// The sources pass.

/** Each lane's phase increments for one sample, in cycles. */
template <class DF> struct Increments
{
    hn::Vec<DF> a, b, hull;
};

/** Pitch modulation in cents: the vibrato fades in from 0.25 s to 0.95 s of the note, wow and
    flutter over its first 30 ms; the increments follow from the lanes' frequencies. Three ways,
    one result: without modulation the increments are the notes' own; once every lane of the chunk
    is past its fade-ins, every lane takes the run's shared modulation (RunScratch::modulation,
    modulationOf); in between, each lane its own.
*/
template <class D> struct PitchLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::V;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::Maths;

    /** fadesComplete: every sounding lane is past all fade-ins (a second into its note). */
    PitchLanes (const LaneChunk<D>& chunk, const VoiceState&, const RenderSnapshot& s, const SharedLFOs& l,
                const RunScratch& r, bool fadesComplete)
        : snapshot (s)
        , lfos (l)
        , run (r)
        , lane0 (chunk.lane0)
        , frequencyB (hn::Load (D(), s.frequencyB.data() + chunk.lane0))
        , inverseRate (hn::Set (D(), 1.0 / s.sampleRate))
        , modulated (! juce::exactlyEqual (s.song, 0.0f) || ! juce::exactlyEqual (s.flutter, 0.0f))
        , faded (fadesComplete)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.input (frequency, s.frequency);
        f.input (frequencyA, s.frequencyA);
    }

    /** The pitch modulation in cents of one sample, the fades given: the same expression for a lane
        of a chunk and for the run's shared value. */
    template <class VFloat>
    static HWY_INLINE VFloat cents (VFloat vibratoDepth, VFloat vibratoFade, VFloat flutterFade, VFloat flutter,
                                    VFloat wobble)
    {
        return (vibratoDepth * vibratoFade) + ((flutterFade * flutter) * wobble);
    }

    /** The increments of sample j of the run, sample `index` of the shared modulators. */
    HWY_INLINE Increments<DF> next (D d, int j, size_t index) const
    {
        if (! modulated)
            return increments (hn::Set (d, 1.0));
        if (faded)
            return increments (hn::Set (d, run.modulation[j]));

        const DF df;
        const auto tf = loadRow (df, run.noteTime[j], lane0);
        const auto one = hn::Set (df, 1.0f);
        const auto vibratoFade = hn::Clamp (hn::Div (hn::Sub (tf, hn::Set (df, Voice::vibratoFadeStart)),
                                                     hn::Set (df, Voice::vibratoFadeSeconds)),
                                            hn::Zero (df), one);
        const auto flutterFade = hn::Min (hn::Div (tf, hn::Set (df, Voice::flutterFadeSeconds)), one);
        const auto c = cents (hn::Set (df, vibratoDepth (snapshot, lfos, index)), vibratoFade, flutterFade,
                              hn::Set (df, snapshot.flutter), hn::Set (df, wobble (lfos, index)));
        const auto octaves = hn::PromoteTo (d, hn::Div (c, hn::Set (df, Voice::centsPerOctave)));
        return increments (hn::PromoteTo (d, hn::DemoteTo (df, ExactMath::exp2Small<Maths> (octaves))));
    }

    /** 2^(cents / 1200) rounded to float, as the increments are float. */
    HWY_INLINE Increments<DF> increments (V modulation) const
    {
        const DF df;
        return { hn::DemoteTo (df, hn::Mul (hn::Mul (frequencyA, modulation), inverseRate)),
                 hn::DemoteTo (df, hn::Mul (hn::Mul (frequencyB, modulation), inverseRate)),
                 hn::DemoteTo (df, hn::Mul (hn::Mul (frequency, modulation), inverseRate)) };
    }

    static float vibratoDepth (const RenderSnapshot& s, const SharedLFOs& l, size_t index)
    {
        return Voice::vibratoCents * s.song * l.vib[index];
    }

    static float wobble (const SharedLFOs& l, size_t index)
    {
        return Voice::wowCents * l.wow[index] + Voice::flutterCents * l.flut[index];
    }

    const RenderSnapshot& snapshot;
    const SharedLFOs& lfos;
    const RunScratch& run;
    const size_t lane0;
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

    /** The pulse's two levels at the shape's gain are its products with the gain, made once. */
    OscillatorLanes (const RenderSnapshot& s, const RunScratch& r)
        : run (r)
        , sawGainA (hn::Set (DF(), s.sawGainA))
        , pulseLowA (hn::Set (DF(), s.pulseGainA * Voice::pulseLow))
        , pulseHighA (hn::Set (DF(), s.pulseGainA * Voice::pulseHigh))
        , sawGainB (hn::Set (DF(), s.sawGainB))
        , pulseLowB (hn::Set (DF(), s.pulseGainB * Voice::pulseLow))
        , pulseHighB (hn::Set (DF(), s.pulseGainB * Voice::pulseHigh))
        , hullSounds (s.hullAmount > 0.0f)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (phaseA, s.phaseA);
        f.held (phaseB, s.phaseB);
        f.held (phaseHull, s.phaseHull);
    }

    /** Sample j of the run, with its pulse thresholds from RunScratch. */
    HWY_INLINE Sources<DF> next (D d, int j, const Increments<DF>& step)
    {
        const auto a = sawAndPulse (d, phaseA, step.a, run.thresholdA[j], sawGainA, pulseLowA, pulseHighA);
        const auto b = sawAndPulse (d, phaseB, step.b, run.thresholdB[j], sawGainB, pulseLowB, pulseHighB);

        // A sine whose level is zero contributes nothing, so it is not evaluated.
        const auto hull = hullSounds ? sineOfCycles (d, phaseHull) : hn::Zero (DF());
        phaseHull = advancePhase (d, phaseHull, step.hull);
        return { a, b, hull };
    }

    /** The threshold below which a pulse of this width is low: -0.85 .. 0.85 for widths 0.08 .. 0.92
        (beyond them the width is held), 0 for a square. The same for every lane. */
    static float pulseThreshold (float width)
    {
        return Voice::pulseThresholdSpan * juce::jlimit (Voice::narrowestPulse, Voice::widestPulse, width) -
               Voice::pulseThresholdOffset;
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

    /** One oscillator's sample: the saw, and the pulse that is low while the saw is below its
        threshold (its edges are not band-limited), blended by the shape's gains; then the phase
        moves on. */
    static HWY_INLINE VF sawAndPulse (D d, V& phase, VF increment, float threshold, VF sawGain, VF pulseLow,
                                      VF pulseHigh)
    {
        const DF df;
        const auto saw = polyBlepSaw (df, hn::DemoteTo (df, phase), increment);
        const auto pulse = hn::IfThenElse (hn::Lt (saw, hn::Set (df, threshold)), pulseLow, pulseHigh);
        phase = advancePhase (d, phase, increment);
        return hn::Add (hn::Mul (sawGain, saw), pulse);
    }

    const RunScratch& run;
    const VF sawGainA, pulseLowA, pulseHighA, sawGainB, pulseLowB, pulseHighB;
    const bool hullSounds;
    V phaseA, phaseB, phaseHull; // cycles
};

/** The source mix before the filters: A ring-modulated by B, B, and noise from each lane's own
    generator (the framework's 48-bit linear congruential sequence, drawn once a sample by the
    sounding lanes, even when the noise is off).
*/
template <class D> struct SourceMixLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::DU;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::M;

    explicit SourceMixLanes (const RenderSnapshot& s)
        : gainA (hn::Set (DF(), s.gainA))
        , gainB (hn::Set (DF(), s.gainB))
        , ringTwice (hn::Set (DF(), 2.0f * s.ring))
        , ringRest (hn::Set (DF(), 1.0f - s.ring))
        , noiseGain (hn::Set (DF(), s.noiseGain))
        , noisy (s.noiseGain > 0.0f)
    {
    }

    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceState& s)
    {
        f.held (seed, s.noiseSeed);
    }

    /** The mix of sample j of the run; only the lanes sounding then draw noise. */
    HWY_INLINE VF next (D d, int j, hn::Vec<D> endSample, const Sources<DF>& in)
    {
        const DF df;
        const auto ringed = hn::Mul (hn::Mul (gainA, in.a), hn::Add (hn::Mul (ringTwice, in.b), ringRest));
        auto mix = hn::Add (hn::Mul (gainB, in.b), ringed);
        if (noisy)
        {
            const auto u = nextNoise (d, soundingAt (d, j, endSample));
            const auto noise = hn::Mul (noiseGain, hn::Sub (hn::Mul (hn::Set (df, 2.0f), u), hn::Set (df, 1.0f)));
            mix = hn::Add (mix, noise);
        }
        return hn::Mul (hn::Set (df, Voice::sourceLevel), mix);
    }

    /** The next draw of each lane's generator as the generator's nextFloat gives it: 0 .. 1 - 2^-23.
        Only the lanes in `drawing` move on. */
    HWY_INLINE VF nextNoise (D d, M drawing)
    {
        const DU du;
        const auto next = hn::And (hn::Add (hn::Mul (seed, hn::Set (du, multiplier)), hn::Set (du, increment)),
                                   hn::Set (du, modulus - 1));
        seed = hn::IfThenElse (hn::RebindMask (du, drawing), next, seed);
        const auto bits = hn::And (hn::ShiftRight<16> (next), hn::Set (du, 0xffffffffULL));
        const DF df;
        const auto u =
            hn::Mul (hn::DemoteTo (df, hn::ConvertTo (d, hn::BitCast (hn::Rebind<std::int64_t, D>(), bits))),
                     hn::Set (df, 1.0f / 4294967296.0f));
        return hn::Min (u, hn::Set (df, 1.0f - std::numeric_limits<float>::epsilon()));
    }

    /** When the noise is off, the generators still move on as if drawn: each lane by the number of
        samples it sounded in the run, in one jump. */
    HWY_INLINE void skipDraws (const RunScratch& run, const LaneChunk<D>& chunk)
    {
        if (noisy)
            return;
        const DU du;
        alignas (64) std::uint64_t seeds[numVoices];
        hn::Store (seed, du, seeds);
        for (size_t k = 0; k < hn::Lanes (du); ++k)
        {
            const auto draws = (size_t) run.endSample[(int) (chunk.lane0 + k)];
            seeds[k] = (jumps[draws].multiplier * seeds[k] + jumps[draws].increment) & (modulus - 1);
        }
        seed = hn::Load (du, seeds);
    }

    // The generator: seed' = (seed x multiplier + increment) mod 2^48.
    static constexpr std::uint64_t multiplier = 0x5deece66dULL, increment = 11, modulus = 1ULL << 48;

    /** n draws in one: seed' = (seed x multiplier^n + increment (multiplier^(n-1) + ... + 1)) mod 2^48. */
    struct Jump
    {
        std::uint64_t multiplier, increment;
    };

    static constexpr auto makeJumps()
    {
        std::array<Jump, RunScratch::length + 1> table {};
        table[0] = { 1, 0 };
        for (size_t n = 1; n < table.size(); ++n)
            table[n] = { (table[n - 1].multiplier * multiplier) & (modulus - 1),
                         (table[n - 1].increment * multiplier + increment) & (modulus - 1) };
        return table;
    }

    static constexpr auto jumps = makeJumps();

    const VF gainA, gainB, ringTwice, ringRest, noiseGain;
    const bool noisy;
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

    /** The sub sine at its level; hullIncrement is the note's own phase increment. */
    HWY_INLINE VF next (D d, VF hullIncrement)
    {
        const DF df;
        const auto gliding = hn::Gt (countdown, hn::Zero (df));
        if (! hn::AllFalse (df, gliding))
        {
            countdown = hn::IfThenElse (gliding, hn::Sub (countdown, hn::Set (df, 1.0f)), countdown);
            const auto arrives = hn::And (gliding, hn::Le (countdown, hn::Zero (df)));
            level = hn::IfThenElse (gliding, hn::Add (level, step), level);
            level = hn::IfThenElse (arrives, target, level);
        }
        // A sine whose level is zero contributes nothing, so it is not evaluated; its phase moves
        // on all the same.
        const auto sine = snapshot.subSounds ? hn::Mul (level, sineOfCycles (d, phase)) : hn::Zero (df);
        phase = advancePhase (d, phase, hn::Mul (hn::Set (df, 0.5f), hullIncrement));
        return sine;
    }

    const RenderSnapshot& snapshot;
    V phase; // cycles
    VF level, countdown, target, step;
};

//==================================================================================================
// The output pass.

/** Velocity saturation, tanh at a drive set by the velocity and normalised to full scale, then
    the "digital grain": the level raised 2.2-fold, quantised to the steps, clamped to +-1.
*/
template <class D> struct SaturationLanes : VoiceLaneTypes<D>
{
    using typename VoiceLaneTypes<D>::DF;
    using typename VoiceLaneTypes<D>::VF;
    using typename VoiceLaneTypes<D>::Maths;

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
        const D d;
        const auto driven = hn::PromoteTo (d, hn::Mul (v, drive));
        const auto y = hn::Mul (hn::DemoteTo (df, ExactMath::tanh<Maths> (driven)), normaliser);
        if (! on)
            return y;
        const auto one = hn::Set (df, 1.0f);
        return hn::Clamp (hn::Div (roundHalfAway (df, hn::Mul (y, hn::Set (df, Voice::quantiserDrive * levels))),
                                   hn::Set (df, levels)),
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
        const auto outL = hn::Add (hn::Mul (c, heldL), hn::Mul (direct, gainL));
        const auto outR = hn::Add (hn::Mul (c, heldR), hn::Mul (direct, gainR));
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
