// SPDX-License-Identifier: AGPL-3.0-or-later
// The per-sample work of VoiceEnvelope on vectors of voice lanes, compiled once per instruction set.
// Include it after hwy/highway.h, inside a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_VOICE_VOICE_ENVELOPE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_VOICE_VOICE_ENVELOPE_INL_H_
#undef SURLA_ENGINE_VOICE_VOICE_ENVELOPE_INL_H_
#else
#define SURLA_ENGINE_VOICE_VOICE_ENVELOPE_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/simd/ExactMath-inl.h"
#include "engine/voice/Lanes-inl.h"
#include "engine/voice/RampedBiquad-inl.h"
#include "engine/voice/VoiceEnvelope.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** VoiceEnvelope's lanes of one chunk in registers while a run of samples goes through them (made
    as a Held<VoiceEnvelopeLanes<D>>); D is a tag of doubles. Each sample: next(), bloomGain() and
    releaseFade(), then advance() (or, for lanes all on their curves, nextOnCurve()); endRun()
    before the run's store.
*/
template <class D> struct VoiceEnvelopeLanes
{
    using Tag = D;
    using State = VoiceEnvelope;
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;
    using DF = hn::Rebind<float, D>;
    using VF = hn::Vec<DF>;
    using Maths = ExactMath::Lanes<D>;

    // Written out so that it is compiled for the target, as an implicit one is not: on NEON the
    // vector type has a constructor of its own, which only code compiled for the target may call.
    // Every register is a field, loaded when the stage is made.
    HWY_INLINE VoiceEnvelopeLanes() {}

    /** What changes while notes play is held; the rest is set at note start and release. */
    template <class Fields> HWY_INLINE void fields (const Fields& f, VoiceEnvelope& e)
    {
        f.held (stage, e.stage);
        f.held (level, e.level);
        f.input (attackSeconds, e.attackSeconds);
        f.input (attackDivisor, e.attackDivisor);
        f.input (peakLevel, e.peakLevel);
        f.input (decayTau, e.decayTau);
        f.held (decayStarted, e.decayStarted);
        f.input (curveOffset, e.curveOffset);
        f.input (curveScale, e.curveScale);
        f.held (curveFactor, e.curveFactor);
        f.input (curveStep, e.curveStep);
        f.input (bloomOn, e.bloomOn);
        f.held (bloomFactor, e.bloomFactor);
        f.input (bloomStep, e.bloomStep);
        f.held (bloomStarted, e.bloomStarted);
        f.input (bloomTop, e.bloomTop);
        f.input (bloomDepth, e.bloomDepth);
    }

    HWY_INLINE M inStage (D d, VoiceEnvelope::Stage s) const
    {
        return hn::Eq (stage, hn::Set (d, (double) s));
    }

    /** This sample's level at note time t (seconds) for the lanes in `sounding`; the attack
        hands over to the decay on the first sample at or past its end. Returns the level rounded
        to float, as the voice uses it. */
    HWY_INLINE VF next (D d, M sounding, V t)
    {
        const auto attackDone = hn::And (inStage (d, VoiceEnvelope::attack), hn::Ge (t, attackSeconds));
        stage = hn::IfThenElse (attackDone, hn::Set (d, (double) VoiceEnvelope::decay), stage);

        const auto inAttack = hn::And (sounding, inStage (d, VoiceEnvelope::attack));
        const auto onCurve = hn::AndNot (inAttack, sounding); // the decay and the release

        // The decay's factor, exp (-(t - attack) / tau), from its exact first value on.
        const auto decayStarting = hn::AndNot (hn::Ne (decayStarted, hn::Zero (d)),
                                               hn::And (sounding, inStage (d, VoiceEnvelope::decay)));
        if (! hn::AllFalse (d, decayStarting))
        {
            // Only the starting lanes' exponents: another lane may hold no decay yet (0 / 0).
            const auto sinceAttack = hn::Max (hn::Sub (t, attackSeconds), hn::Zero (d));
            const auto exponent = hn::IfThenElseZero (decayStarting, hn::Neg (hn::Div (sinceAttack, decayTau)));
            curveFactor = hn::IfThenElse (decayStarting, ExactMath::exp<Maths> (exponent), curveFactor);
            decayStarted = hn::IfThenElse (decayStarting, hn::Set (d, 1.0), decayStarted);
        }

        // Most of the time no lane is in its attack, and its root and division are skipped.
        auto env = hn::IfThenElseZero (onCurve, onCurveLevel());
        if (! hn::AllFalse (d, inAttack))
            env = hn::IfThenElse (inAttack, hn::Mul (peakLevel, hn::Sqrt (hn::Div (t, attackDivisor))), env);
        curveFactor = hn::IfThenElse (onCurve, hn::Mul (curveFactor, curveStep), curveFactor);

        const auto rounded = hn::DemoteTo (DF(), env);
        level = hn::IfThenElse (sounding, hn::PromoteTo (d, rounded), level);
        return rounded;
    }

    /** The decay's or the release's level now: offset + scale x factor. */
    HWY_INLINE V onCurveLevel() const { return hn::Add (hn::Mul (curveScale, curveFactor), curveOffset); }

    /** Whether every chosen lane that sounds is on its curve: in its decay, its first value taken,
        or in its release; and its bloom, if it has one and is past its attack, begun. Then nothing
        but the end of a release changes stage, and nextOnCurve gives what next and bloomGain
        would. */
    HWY_INLINE bool allOnCurves (D d, M chosen) const
    {
        const auto sounding = hn::And (chosen, hn::Ne (stage, hn::Zero (d)));
        const auto decaying = hn::And (sounding, inStage (d, VoiceEnvelope::decay));
        const auto releasing = hn::And (sounding, inStage (d, VoiceEnvelope::release));
        const auto swelling = hn::And (hn::Or (decaying, releasing), hn::Ne (bloomOn, hn::Zero (d)));
        return hn::AllFalse (d, hn::AndNot (hn::Or (decaying, releasing), sounding))
               && hn::AllFalse (d, hn::AndNot (hn::Ne (decayStarted, hn::Zero (d)), decaying))
               && hn::AllFalse (d, hn::AndNot (hn::Ne (bloomStarted, hn::Zero (d)), swelling));
    }

    /** A sample of lanes that are all on their curves (allOnCurves): the level rounded to float,
        0 for the lanes not sounding, and the bloom's gain in `swell`. */
    HWY_INLINE VF nextOnCurve (D d, M sounding, VF& swell)
    {
        const DF df;
        const auto env = hn::IfThenElseZero (sounding, onCurveLevel());
        curveFactor = hn::IfThenElse (sounding, hn::Mul (curveFactor, curveStep), curveFactor);
        const auto rounded = hn::DemoteTo (df, env);
        level = hn::IfThenElse (sounding, hn::PromoteTo (d, rounded), level);

        const auto swelling = hn::And (sounding, hn::Ne (bloomOn, hn::Zero (d)));
        bloomFactor = hn::IfThenElse (swelling, hn::Mul (bloomFactor, bloomStep), bloomFactor);
        const auto gain = hn::Sub (bloomTop, hn::Mul (bloomDepth, hn::DemoteTo (df, bloomFactor)));
        swell = hn::IfThenElse (floatMask (d, swelling), gain, hn::Set (df, 1.0f));
        return rounded;
    }

    /** The bloom's gain for this sample: 1 until the attack is over, then rising towards
        bloomTop with a 0.8 s time constant. */
    HWY_INLINE VF bloomGain (D d, M sounding, V t)
    {
        const DF df;
        const auto swelling =
            hn::And (hn::And (sounding, hn::Ne (bloomOn, hn::Zero (d))), hn::Gt (t, attackSeconds));
        if (hn::AllFalse (d, swelling))
            return hn::Set (df, 1.0f);

        const auto running = hn::And (swelling, hn::Ne (bloomStarted, hn::Zero (d)));
        bloomFactor = hn::IfThenElse (running, hn::Mul (bloomFactor, bloomStep), bloomFactor);
        const auto starting = hn::AndNot (running, swelling);
        if (! hn::AllFalse (d, starting))
        {
            const auto exponent =
                hn::Neg (hn::Div (hn::Sub (t, attackSeconds), hn::Set (d, VoiceEnvelope::bloomSeconds)));
            const auto first = ExactMath::exp<Maths> (hn::IfThenElseZero (starting, exponent));
            bloomFactor = hn::IfThenElse (starting, first, bloomFactor);
            bloomStarted = hn::IfThenElse (starting, hn::Set (d, 1.0), bloomStarted);
        }

        const auto gain = hn::Sub (bloomTop, hn::Mul (bloomDepth, hn::DemoteTo (df, bloomFactor)));
        return hn::IfThenElse (floatMask (d, swelling), gain, hn::Set (df, 1.0f));
    }

    /** Whether a chosen lane is in its release: then releaseFade and ends apply. */
    HWY_INLINE bool anyReleasing (D d, M chosen) const
    {
        return ! hn::AllFalse (d, hn::And (chosen, inStage (d, VoiceEnvelope::release)));
    }

    /** The release's fade to silence: the last thousandth of the level fades out linearly, so the
        end of the note at 1e-6 is inaudible. 1 outside the release. */
    HWY_INLINE VF releaseFade (D d, VF rounded) const
    {
        const DF df;
        const auto releasing = inStage (d, VoiceEnvelope::release);
        if (hn::AllFalse (d, releasing))
            return hn::Set (df, 1.0f);
        const auto fade = hn::Min (hn::Div (rounded, hn::Set (df, 0.001f)), hn::Set (df, 1.0f));
        return hn::IfThenElse (floatMask (d, releasing), fade, hn::Set (df, 1.0f));
    }

    /** After the sample: returns the lanes whose release has fallen below the end level, which
        are idle from now on. */
    HWY_INLINE M advance (D d, M sounding)
    {
        const auto inRelease = hn::And (sounding, inStage (d, VoiceEnvelope::release));
        const auto ended = hn::And (inRelease, hn::Lt (level, hn::Set (d, (double) VoiceEnvelope::endLevel)));
        stage = hn::IfThenZeroElse (ended, stage);
        return ended;
    }

    /** At the end of a run: the curve's and the bloom's factors, which fall towards zero while a
        note is held, become zero once below flushBelow (the level is then the curve's offset, or
        the swell's top, to the last bit). */
    HWY_INLINE void endRun (D d)
    {
        const auto tiny = hn::Set (d, flushBelow);
        curveFactor = hn::IfThenZeroElse (hn::Lt (curveFactor, tiny), curveFactor);
        bloomFactor = hn::IfThenZeroElse (hn::Lt (bloomFactor, tiny), bloomFactor);
    }

    V stage, level, attackSeconds, attackDivisor, peakLevel;
    V decayTau, decayStarted;
    V curveOffset, curveScale, curveFactor, curveStep;
    V bloomOn, bloomFactor, bloomStep, bloomStarted;
    VF bloomTop, bloomDepth;
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
