// SPDX-License-Identifier: AGPL-3.0-or-later
// The per-sample work of VoiceEnvelope on vectors of voice lanes, compiled once per instruction set.
// Include it after hwy/highway.h, inside a translation unit that is re-included for each target.

#if defined(SURLA_ENGINE_VOICE_ENVELOPE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SURLA_ENGINE_VOICE_ENVELOPE_INL_H_
#undef SURLA_ENGINE_VOICE_ENVELOPE_INL_H_
#else
#define SURLA_ENGINE_VOICE_ENVELOPE_INL_H_
#endif

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "engine/Lanes-inl.h"
#include "engine/VoiceEnvelope.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

/** VoiceEnvelope's lanes lane0 ... lane0 + Lanes (d) - 1 held in registers while a run of samples
    goes through them; D is a tag of doubles. Each sample: next(), then the caller uses level and
    gain, then advance().
*/
template <class D> struct VoiceEnvelopeLanes
{
    using V = hn::Vec<D>;
    using M = hn::Mask<D>;
    using DF = hn::Rebind<float, D>;
    using VF = hn::Vec<DF>;

    VoiceEnvelopeLanes (D d, const VoiceEnvelope& e, size_t lane0)
        : stage (hn::Load (d, e.stage.data() + lane0))
        , level (hn::Load (d, e.level.data() + lane0))
        , attackSeconds (hn::Load (d, e.attackSeconds.data() + lane0))
        , attackDivisor (hn::Load (d, e.attackDivisor.data() + lane0))
        , peakLevel (hn::Load (d, e.peakLevel.data() + lane0))
        , sustainLevel (hn::Load (d, e.sustainLevel.data() + lane0))
        , decayTau (hn::Load (d, e.decayTau.data() + lane0))
        , decayStep (hn::Load (d, e.decayStep.data() + lane0))
        , decayFactor (hn::Load (d, e.decayFactor.data() + lane0))
        , decayStarted (hn::Load (d, e.decayStarted.data() + lane0))
        , releaseStart (hn::Load (d, e.releaseStart.data() + lane0))
        , releaseFactor (hn::Load (d, e.releaseFactor.data() + lane0))
        , releaseStep (hn::Load (d, e.releaseStep.data() + lane0))
        , bloomOn (hn::Load (d, e.bloomOn.data() + lane0))
        , bloomFactor (hn::Load (d, e.bloomFactor.data() + lane0))
        , bloomStep (hn::Load (d, e.bloomStep.data() + lane0))
        , bloomStarted (hn::Load (d, e.bloomStarted.data() + lane0))
        , bloomTop (hn::Load (DF(), e.bloomTop.data() + lane0))
        , bloomDepth (hn::Load (DF(), e.bloomDepth.data() + lane0))
        , anyBloom (! hn::AllFalse (d, hn::Ne (bloomOn, hn::Zero (d))))
    {
    }

    /** Writes back, for the lanes in `chosen`, what changes while notes play. */
    void store (D d, M chosen, VoiceEnvelope& e, size_t lane0) const
    {
        storeChosen (d, chosen, stage, e.stage.data() + lane0);
        storeChosen (d, chosen, level, e.level.data() + lane0);
        storeChosen (d, chosen, decayFactor, e.decayFactor.data() + lane0);
        storeChosen (d, chosen, decayStarted, e.decayStarted.data() + lane0);
        storeChosen (d, chosen, releaseFactor, e.releaseFactor.data() + lane0);
        storeChosen (d, chosen, bloomFactor, e.bloomFactor.data() + lane0);
        storeChosen (d, chosen, bloomStarted, e.bloomStarted.data() + lane0);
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
            // Only the starting lanes' exponents: another lane may hold no decay yet (0 / 0), and
            // the exponential turns its argument into an integer, which a NaN cannot become. Below
            // -1000 it is 0 anyway.
            const auto sinceAttack = hn::Max (hn::Sub (t, attackSeconds), hn::Zero (d));
            const auto exponent = hn::IfThenElseZero (decayStarting, hn::Neg (hn::Div (sinceAttack, decayTau)));
            const auto first = hn::Exp (d, hn::Max (exponent, hn::Set (d, -1000.0)));
            decayFactor = hn::IfThenElse (decayStarting, first, decayFactor);
            decayStarted = hn::IfThenElse (decayStarting, hn::Set (d, 1.0), decayStarted);
        }

        // Most of the time no lane is in its attack, and its root and division are skipped.
        auto env = hn::Zero (d);
        if (! hn::AllFalse (d, inAttack))
            env = hn::IfThenElseZero (inAttack, hn::Mul (peakLevel, hn::Sqrt (hn::Div (t, attackDivisor))));
        env = hn::IfThenElse (inDecay, hn::MulAdd (hn::Sub (peakLevel, sustainLevel), decayFactor, sustainLevel), env);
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
        if (! anyBloom)
            return hn::Set (df, 1.0f);

        const auto swelling =
            hn::And (hn::And (sounding, hn::Ne (bloomOn, hn::Zero (d))), hn::Gt (t, attackSeconds));
        const auto running = hn::And (swelling, hn::Ne (bloomStarted, hn::Zero (d)));
        bloomFactor = hn::IfThenElse (running, hn::Mul (bloomFactor, bloomStep), bloomFactor);
        const auto starting = hn::AndNot (running, swelling);
        if (! hn::AllFalse (d, starting))
        {
            const auto first = hn::Exp (
                d, hn::Neg (hn::Div (hn::Sub (t, attackSeconds), hn::Set (d, VoiceEnvelope::bloomSeconds))));
            bloomFactor = hn::IfThenElse (starting, first, bloomFactor);
            bloomStarted = hn::IfThenElse (starting, hn::Set (d, 1.0), bloomStarted);
        }

        const auto gain = hn::NegMulAdd (bloomDepth, hn::DemoteTo (df, bloomFactor), bloomTop);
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

    V stage, level, attackSeconds, attackDivisor, peakLevel, sustainLevel;
    V decayTau, decayStep, decayFactor, decayStarted;
    V releaseStart, releaseFactor, releaseStep;
    V bloomOn, bloomFactor, bloomStep, bloomStarted;
    VF bloomTop, bloomDepth;
    bool anyBloom; // some lane swells at all
};

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#endif
