// SPDX-License-Identifier: AGPL-3.0-or-later
// The voices' render, compiled once for each instruction set the vector library supports (this
// file is included again for each of them); renderLanes runs the one chosen for this processor.
// The lanes' scalar side (note start, release, cut-off, the parameter snapshot) is VoiceLanes.cpp.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/voice/VoiceRender.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "engine/voice/Lanes-inl.h"
#include "engine/voice/RampedBiquad-inl.h"
#include "engine/voice/VoiceEnvelope-inl.h"
#include "engine/voice/VoiceLanes.h"
#include "engine/voice/VoiceStages-inl.h"

HWY_BEFORE_NAMESPACE();
namespace SurlaSimd
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::CappedTag<double, numVoices>; // one voice per lane; doubles set the lane count
using DF = hn::Rebind<float, DD>;

/** Renders lanes lane0 ... lane0 + Lanes (dd) - 1 through the signal flow, sample by sample;
    returns the bits of the lanes whose note ended. */
static std::uint32_t renderChunk (VoiceState& state, const RenderSnapshot& snapshot, const SharedLFOs& lfos,
                                  float* left, float* right, int startSample, int numSamples, size_t lane0,
                                  std::uint32_t laneMask)
{
    const DD dd;
    const DF df;

    // Which lanes take part: sounding ones render their note, idle ones may still be fading out a
    // cut-off.
    Lanes<double> selected;
    bool anyChosen = false;
    for (size_t k = 0; k < hn::Lanes (dd); ++k)
    {
        const auto lane = (int) (lane0 + k);
        const auto chosen =
            ((laneMask >> lane) & 1u) != 0 &&
            (state.envelope.getStage (lane) != VoiceEnvelope::idle || state.fadeCounter[lane] > 0.0f);
        selected[(int) k] = chosen ? 1.0 : 0.0;
        anyChosen = anyChosen || chosen;
    }
    if (! anyChosen)
        return 0;

    const LaneChunk<DD> chunk (dd, lane0, hn::Ne (hn::Load (dd, selected.data()), hn::Zero (dd)));
    const auto rate = hn::Set (dd, snapshot.sampleRate);

    Held<NoteClockLanes<DD>> clock (chunk, state);
    Held<VoiceEnvelopeLanes<DD>> envelope (chunk, state.envelope);
    auto sounding = hn::And (chunk.chosen, hn::Ne (envelope.stage, hn::Zero (dd)));
    auto soundingF = floatMask (dd, sounding);

    Held<FilterControlLanes<DD>> control (chunk, state, snapshot);
    // A second into every note all its fade-ins are complete.
    Held<PitchLanes<DD>> pitch (chunk, state, snapshot, lfos, clock.allPast (dd, sounding, rate));
    Held<OscillatorLanes<DD>> oscillators (chunk, state, snapshot, lfos);
    Held<SourceMixLanes<DD>> mix (chunk, state, snapshot);
    Held<RampedBiquadLanes<DD>> highPass (chunk, state.highPass);
    Held<RampedBiquadLanes<DD>> lowPass (chunk, state.lowPass);
    Held<SubGlideLanes<DD>> sub (chunk, state, snapshot);
    Held<SaturationLanes<DD>> saturation (chunk, state, snapshot);
    Held<FadeAndPanLanes<DD>> fadeAndPan (chunk, state, snapshot);

    const auto mono = left == right;
    std::uint32_t endedBits = 0;

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        const auto index = (size_t) i;
        const auto t = clock.seconds (rate);
        const auto tf = hn::DemoteTo (df, t);

        control.next (dd, sounding, tf, highPass, lowPass);
        const auto step = pitch.next (dd, index, tf);
        const auto sources = oscillators.next (dd, index, step);
        const auto x = mix.next (dd, sounding, sources);

        const auto highPassed = hn::DemoteTo (df, highPass.process (dd, hn::PromoteTo (dd, x)));
        const auto filtered = hn::DemoteTo (df, lowPass.process (dd, hn::PromoteTo (dd, highPassed)));

        // The hull and sub sines join after the filters; then the envelope and bloom, the
        // saturation, and the release's last fade.
        const auto voice =
            sub.addTo (dd, hn::MulAdd (hn::Set (df, snapshot.hullAmount), sources.hull, filtered), step.hull);
        const auto env = envelope.next (dd, sounding, t);
        const auto swell = envelope.bloomGain (dd, sounding, t);
        auto y = saturation.next (hn::Mul (hn::Mul (voice, env), swell));
        y = hn::IfThenElseZero (soundingF, hn::Mul (y, envelope.releaseFade (dd, env)));

        const auto out = fadeAndPan.next (chunk.chosenF, soundingF, y);
        if (mono)
        {
            // An idle lane's fade adds only its left side into a mono bus.
            left[i] += hn::GetLane (
                hn::SumOfLanes (df, hn::Add (out.left, hn::IfThenElseZero (soundingF, out.right))));
        }
        else
        {
            left[i] += hn::GetLane (hn::SumOfLanes (df, out.left));
            right[i] += hn::GetLane (hn::SumOfLanes (df, out.right));
        }

        clock.advance (dd, sounding);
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

    // The state each stage moved on goes back into the chosen lanes.
    storeAll (clock, envelope, control, pitch, oscillators, mix, highPass, lowPass, sub, saturation,
              fadeAndPan);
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

std::int64_t compiledTargets() noexcept
{
    return HWY_TARGETS;
}
} // namespace SurlaSimd
#endif // HWY_ONCE
