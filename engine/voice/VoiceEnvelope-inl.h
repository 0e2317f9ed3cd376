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
    releaseFade(), then advance(); endRun() before the run's store.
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
        f.input (sustainLevel, e.sustainLevel);
        f.input (decayTau, e.decayTau);
        f.input (decayStep, e.decayStep);
        f.held (decayFactor, e.decayFactor);
        f.held (decayStarted, e.decayStarted);
        f.input (releaseStart, e.releaseStart);
        f.held (releaseFactor, e.releaseFactor);
        f.input (releaseStep, e.releaseStep);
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
        const auto inDecay = hn::And (sounding, inStage (d, VoiceEnvelope::decay));
        const auto inRelease = hn::And (sounding, inStage (d, VoiceEnvelope::release));

        // exp (-(t - attack) / tau) from its exact first value on, then by its ratio per sample.
        const auto decayRunning = hn::And (inDecay, hn::Ne (decayStarted, hn::Zero (d)));
        decayFactor = hn::IfThenElse (decayRunning, hn::Mul (decayFactor, decayStep), decayFactor);
        const auto decayStarting = hn::AndNot (decayRunning, inDecay);
        if (! hn::AllFalse (d, decayStarting))
        {
            // Only the starting lanes' exponents: another lane may hold no decay yet (0 / 0).
            const auto sinceAttack = hn::Max (hn::Sub (t, attackSeconds), hn::Zero (d));
            const auto exponent = hn::IfThenElseZero (decayStarting, hn::Neg (hn::Div (sinceAttack, decayTau)));
            const auto first = ExactMath::exp<Maths> (exponent);
            decayFactor = hn::IfThenElse (decayStarting, first, decayFactor);
            decayStarted = hn::IfThenElse (decayStarting, hn::Set (d, 1.0), decayStarted);
        }

        // Most of the time no lane is in its attack, and its root and division are skipped.
        auto env = hn::Zero (d);
        if (! hn::AllFalse (d, inAttack))
            env = hn::IfThenElseZero (inAttack, hn::Mul (peakLevel, hn::Sqrt (hn::Div (t, attackDivisor))));
        const auto decaying = hn::Add (hn::Mul (hn::Sub (peakLevel, sustainLevel), decayFactor), sustainLevel);
        env = hn::IfThenElse (inDecay, decaying, env);
        env = hn::IfThenElse (inRelease, hn::Mul (releaseStart, releaseFactor), env);

        const auto rounded = hn::DemoteTo (DF(), env);
        level = hn::IfThenElse (sounding, hn::PromoteTo (d, rounded), level);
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

    /** Whether every chosen lane that sounds holds its sustain: in its decay, its first value
        taken, and its bloom, if it has one, begun (so past its attack). Then nothing changes stage
        and nextHeld gives what next, bloomGain and releaseFade would. */
    HWY_INLINE bool allHeld (D d, M chosen) const
    {
        const auto sounding = hn::And (chosen, hn::Ne (stage, hn::Zero (d)));
        const auto decaying = hn::And (sounding, inStage (d, VoiceEnvelope::decay));
        const auto swelling = hn::And (decaying, hn::Ne (bloomOn, hn::Zero (d)));
        return hn::AllFalse (d, hn::AndNot (decaying, sounding))
               && hn::AllFalse (d, hn::AndNot (hn::Ne (decayStarted, hn::Zero (d)), decaying))
               && hn::AllFalse (d, hn::AndNot (hn::Ne (bloomStarted, hn::Zero (d)), swelling));
    }

    /** A sample of lanes that all hold their sustain (allHeld): the level rounded to float, 0 for
        the lanes not sounding, and the bloom's gain in `swell`. */
    HWY_INLINE VF nextHeld (D d, M sounding, VF& swell)
    {
        const DF df;
        decayFactor = hn::IfThenElse (sounding, hn::Mul (decayFactor, decayStep), decayFactor);
        const auto env = hn::IfThenElseZero (
            sounding, hn::Add (hn::Mul (hn::Sub (peakLevel, sustainLevel), decayFactor), sustainLevel));
        const auto rounded = hn::DemoteTo (df, env);
        level = hn::IfThenElse (sounding, hn::PromoteTo (d, rounded), level);

        const auto swelling = hn::And (sounding, hn::Ne (bloomOn, hn::Zero (d)));
        bloomFactor = hn::IfThenElse (swelling, hn::Mul (bloomFactor, bloomStep), bloomFactor);
        const auto gain = hn::Sub (bloomTop, hn::Mul (bloomDepth, hn::DemoteTo (df, bloomFactor)));
        swell = hn::IfThenElse (floatMask (d, swelling), gain, hn::Set (df, 1.0f));
        return rounded;
    }

    /** After the sample: releases move on by one sample; returns the lanes whose release has
        fallen below the end level, which are idle from now on. */
    HWY_INLINE M advance (D d, M sounding)
    {
        const auto inRelease = hn::And (sounding, inStage (d, VoiceEnvelope::release));
        releaseFactor = hn::IfThenElse (inRelease, hn::Mul (releaseFactor, releaseStep), releaseFactor);
        const auto ended = hn::And (inRelease, hn::Lt (level, hn::Set (d, (double) VoiceEnvelope::endLevel)));
        stage = hn::IfThenZeroElse (ended, stage);
        return ended;
    }

    /** At the end of a run: the decay's and the bloom's factors, which fall towards zero while a
        note is held, become zero once below flushBelow (the level is then the sustain's, or the
        swell's top, to the last bit). */
    HWY_INLINE void endRun (D d)
    {
        const auto tiny = hn::Set (d, flushBelow);
        decayFactor = hn::IfThenZeroElse (hn::Lt (decayFactor, tiny), decayFactor);
        bloomFactor = hn::IfThenZeroElse (hn::Lt (bloomFactor, tiny), bloomFactor);
    }

    V stage, level, attackSeconds, attackDivisor, peakLevel, sustainLevel;
    V decayTau, decayStep, decayFactor, decayStarted;
    V releaseStart, releaseFactor, releaseStep;
    V bloomOn, bloomFactor, bloomStep, bloomStarted;
    VF bloomTop, bloomDepth;
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
