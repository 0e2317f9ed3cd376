// SPDX-License-Identifier: AGPL-3.0-or-later
// The voices' render, compiled once for each instruction set the vector library supports (this
// file is included again for each of them); renderLanes runs the one chosen for this processor.
// The lanes' scalar side (note start, release, cut-off, the parameter snapshot) is VoiceLanes.cpp;
// engine/voice/VoiceLanes.h says how runs, chunks and passes fit together.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/voice/VoiceRender.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "maths/ExactMath.h"
#include "engine/simd/ExactMath-inl.h"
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

/** The run's shared pitch modulation, for chunks whose lanes are all past their fade-ins: the same
    value PitchLanes gives a lane at full fades, sample by sample. */
static HWY_NOINLINE void modulationOf (RunScratch& run, const RenderSnapshot& snapshot, const SharedLFOs& lfos, size_t first,
                          int numSamples)
{
    using Pitch = PitchLanes<DD>;
    for (int j = 0; j < numSamples; ++j)
    {
        const auto index = first + (size_t) j;
        const auto cents = Pitch::cents (Pitch::vibratoDepth (snapshot, lfos, index), 1.0f, 1.0f, snapshot.flutter,
                                         Pitch::wobble (lfos, index));
        const auto octaves = (double) (cents / Voice::centsPerOctave);
        run.modulation[j] = (double) (float) ::ExactMath::exp2Small<::ExactMath::Scalar> (octaves);
    }
}

/** The oscillators' pulse thresholds for each sample of the run, the same for every lane. */
static void pulseThresholds (RunScratch& run, const RenderSnapshot& snapshot, const SharedLFOs& lfos, size_t first,
                             int numSamples)
{
    using Oscillators = OscillatorLanes<DD>;
    for (int j = 0; j < numSamples; ++j)
    {
        const auto index = first + (size_t) j;
        run.thresholdA[j] = Oscillators::pulseThreshold (lfos.pwmA[index] + snapshot.widthA);
        run.thresholdB[j] = Oscillators::pulseThreshold (lfos.pwmB[index] + snapshot.widthB);
    }
}

/** Pass 1: the note clock, the control updates, the envelope and bloom of one chunk for a run;
    fills the timeline's rows and the lanes' ends. Returns the lanes whose note ended. noteTimes:
    the note time is wanted in every row (the pitch's fade-ins are not over). */
static HWY_NOINLINE std::uint32_t timeline (const LaneChunk<DD>& chunk, VoiceState& state, RunScratch& run,
                                            const RenderSnapshot& snapshot, int numSamples, bool noteTimes)
{
    const DD dd;
    const DF df;
    const auto rate = hn::Set (dd, snapshot.sampleRate);
    const auto lane0 = chunk.lane0;

    Held<NoteClockLanes<DD>> clock (chunk, state);
    Held<VoiceEnvelopeLanes<DD>> envelope (chunk, state.envelope);
    Held<FilterControlLanes<DD>> control (chunk, state, snapshot);

    auto sounding = hn::And (chunk.chosen, hn::Ne (envelope.stage, hn::Zero (dd)));
    auto endSample = hn::IfThenElseZero (sounding, hn::Set (dd, (double) RunScratch::length));
    run.numUpdates = 0;
    std::uint32_t endedBits = 0;

    // Lanes whose release ended with sample j sound no more from the next one.
    const auto endReleases = [&] (hn::Mask<DD> ended, int j)
    {
        if (hn::AllFalse (dd, ended))
            return;
        sounding = hn::AndNot (ended, sounding);
        endSample = hn::IfThenElse (ended, hn::Set (dd, (double) (j + 1)), endSample);
        std::uint8_t bits[8] {};
        hn::StoreMaskBits (dd, ended, bits);
        endedBits |= (std::uint32_t) bits[0] << lane0;
    };

    if (envelope.allOnCurves (dd, chunk.chosen))
    {
        // Every sounding lane is in its decay or its release for the whole run: nothing changes
        // stage but the end of a release, and the note time is read only where it is wanted.
        const auto releasing = envelope.anyReleasing (dd, chunk.chosen);
        for (int j = 0; j < numSamples; ++j)
        {
            const auto noteTime = [&] { return hn::DemoteTo (df, clock.seconds (rate)); };
            if (noteTimes)
                storeRow (df, noteTime(), run.noteTime[j], lane0);
            control.next (dd, sounding, j, run, noteTime);

            hn::Vec<DF> swell;
            const auto env = envelope.nextOnCurve (dd, sounding, swell);
            storeRow (df, env, run.envelope[j], lane0);
            storeRow (df, swell, run.swell[j], lane0);
            storeRow (df, releasing ? envelope.releaseFade (dd, env) : hn::Set (df, 1.0f), run.releaseFade[j], lane0);
            clock.advance (dd, sounding);
            if (releasing)
                endReleases (envelope.advance (dd, sounding), j);
        }
    }
    else
    {
        for (int j = 0; j < numSamples; ++j)
        {
            const auto t = clock.seconds (rate);
            const auto tf = hn::DemoteTo (df, t);
            storeRow (df, tf, run.noteTime[j], lane0);

            control.next (dd, sounding, tf, j, run);

            const auto env = envelope.next (dd, sounding, t);
            storeRow (df, env, run.envelope[j], lane0);
            storeRow (df, envelope.bloomGain (dd, sounding, t), run.swell[j], lane0);
            storeRow (df, envelope.releaseFade (dd, env), run.releaseFade[j], lane0);

            clock.advance (dd, sounding);
            endReleases (envelope.advance (dd, sounding), j);
        }
    }

    envelope.endRun (dd);
    storeAll (clock, envelope, control);
    hn::Store (hn::Min (endSample, hn::Set (dd, (double) numSamples)), dd, run.endSample.data() + lane0);
    return endedBits;
}

/** Pass 2: pitch, oscillators, the hull and sub sines, noise and the source mix of one chunk for a
    run; fills the source rows. */
static HWY_NOINLINE void sources (const LaneChunk<DD>& chunk, VoiceState& state, RunScratch& run, const RenderSnapshot& snapshot,
                     const SharedLFOs& lfos, size_t first, int numSamples, bool fadesComplete)
{
    const DD dd;
    const DF df;
    const auto lane0 = chunk.lane0;
    const auto endSample = hn::Load (dd, run.endSample.data() + lane0);
    const auto hullAmount = hn::Set (df, snapshot.hullAmount);

    Held<PitchLanes<DD>> pitch (chunk, state, snapshot, lfos, run, fadesComplete);
    Held<OscillatorLanes<DD>> oscillators (chunk, state, snapshot, run);
    Held<SubGlideLanes<DD>> sub (chunk, state, snapshot);
    Held<SourceMixLanes<DD>> mix (chunk, state, snapshot);

    for (int j = 0; j < numSamples; ++j)
    {
        const auto index = first + (size_t) j;
        const auto step = pitch.next (dd, j, index);
        const auto in = oscillators.next (dd, j, step);
        storeRow (df, mix.next (dd, j, endSample, in), run.source[j], lane0);
        storeRow (df, hn::Mul (hullAmount, in.hull), run.hull[j], lane0);
        storeRow (df, sub.next (dd, step.hull), run.sub[j], lane0);
    }

    mix.skipDraws (run, chunk);
    storeAll (pitch, oscillators, sub, mix);
}

/** Pass 3: the high-pass, then the low-pass, of one chunk for a run, each retargeted at the
    timeline's control updates; fills the filtered rows. */
static HWY_NOINLINE void filters (const LaneChunk<DD>& chunk, VoiceState& state, RunScratch& run,
                                  const RenderSnapshot& snapshot, int numSamples)
{
    const DD dd;
    const DF df;
    const auto lane0 = chunk.lane0;
    using Maths = ExactMath::Lanes<DD>;
    using Filter = Held<RampedBiquadLanes<DD>>;

    // The filters at the control updates, then the samples up to the next one, by `through`.
    const auto run_ = [&] (Filter* highPass, Filter* lowPass, auto&& through)
    {
        int j = 0;
        for (int u = 0; u <= run.numUpdates; ++u)
        {
            const auto until = u < run.numUpdates ? run.updates[u].sample : numSamples;
            through (j, until);
            j = until;
            if (u == run.numUpdates)
                break;

            const auto& update = run.updates[u];
            const auto due = hn::Ne (hn::Load (dd, update.due.data() + lane0), hn::Zero (dd));
            const auto glide = hn::Ne (hn::Load (dd, update.glide.data() + lane0), hn::Zero (dd));
            if (highPass != nullptr)
                highPass->retarget (dd, due, glide,
                                    FilterDesign::highPass<Maths> (hn::Load (dd, update.highPassHz.data() + lane0),
                                                                   hn::Load (dd, update.highPassQ.data() + lane0),
                                                                   snapshot.sampleRate));
            if (lowPass != nullptr)
                lowPass->retarget (dd, due, glide,
                                   FilterDesign::lowPass<Maths> (hn::Load (dd, update.lowPassHz.data() + lane0),
                                                                 hn::Load (dd, update.lowPassQ.data() + lane0),
                                                                 snapshot.sampleRate));
        }
    };

    const auto stopped = hn::Lt (hn::Load (dd, run.endSample.data() + lane0), hn::Set (dd, (double) numSamples));
    const auto* source = &run.source[0][lane0];
    auto* filtered = &run.filtered[0][lane0];
    const auto at = [] (int j) { return (size_t) j * (size_t) numVoices; };

#if HWY_TARGET <= HWY_AVX3 || HWY_ARCH_ARM
    // With 32 vector registers both filters' lanes fit in registers at once, and the two
    // recursions, each waiting on its own last result, overlap in one loop.
    Filter highPass (chunk, state.highPass), lowPass (chunk, state.lowPass);
    run_ (&highPass, &lowPass,
          [&] (int from, int until)
          {
              for (int j = from; j < until; ++j)
              {
                  const auto x = hn::PromoteTo (dd, hn::Load (df, source + at (j)));
                  const auto h = hn::PromoteTo (dd, hn::DemoteTo (df, highPass.process (x)));
                  hn::Store (hn::DemoteTo (df, lowPass.process (h)), df, filtered + at (j));
              }
          });
    highPass.endRun (dd, stopped);
    lowPass.endRun (dd, stopped);
    storeAll (highPass, lowPass);
#else
    // With 16 or fewer, one filter at a time keeps its lanes in registers.
    for (const auto isHighPass : { true, false })
    {
        Filter filter (chunk, isHighPass ? state.highPass : state.lowPass);
        const auto* in = isHighPass ? source : filtered;
        run_ (isHighPass ? &filter : nullptr, isHighPass ? nullptr : &filter,
              [&] (int from, int until)
              {
                  for (int j = from; j < until; ++j)
                  {
                      const auto x = hn::PromoteTo (dd, hn::Load (df, in + at (j)));
                      hn::Store (hn::DemoteTo (df, filter.process (x)), df, filtered + at (j));
                  }
              });
        filter.endRun (dd, stopped);
        filter.store();
    }
#endif
}

/** Pass 4: the sines after the filters, envelope and bloom, saturation, quantiser, the release's
    fade, the cut-off crossfade and the stereo place of one chunk for a run; fills the output rows
    (a mono bus: both sides in the left rows). */
static HWY_NOINLINE void output (const LaneChunk<DD>& chunk, VoiceState& state, RunScratch& run, const RenderSnapshot& snapshot,
                    int numSamples, bool mono)
{
    const DD dd;
    const DF df;
    const auto lane0 = chunk.lane0;
    const auto endSample = hn::Load (dd, run.endSample.data() + lane0);

    Held<SaturationLanes<DD>> saturation (chunk, state, snapshot);
    Held<FadeAndPanLanes<DD>> fadeAndPan (chunk, state, snapshot);

    for (int j = 0; j < numSamples; ++j)
    {
        const auto soundingF = floatMask (dd, soundingAt (dd, j, endSample));

        // The hull and sub sines join after the filters; then the envelope and bloom, the
        // saturation, and the release's last fade.
        const auto voice = hn::Add (loadRow (df, run.sub[j], lane0),
                                    hn::Add (loadRow (df, run.hull[j], lane0), loadRow (df, run.filtered[j], lane0)));
        const auto shaped = hn::Mul (hn::Mul (voice, loadRow (df, run.envelope[j], lane0)),
                                     loadRow (df, run.swell[j], lane0));
        const auto y = hn::IfThenElseZero (
            soundingF, hn::Mul (saturation.next (shaped), loadRow (df, run.releaseFade[j], lane0)));

        const auto out = fadeAndPan.next (chunk.chosenF, soundingF, y);
        if (mono)
        {
            // An idle lane's fade adds only its left side into a mono bus.
            storeRow (df, hn::Add (out.left, hn::IfThenElseZero (soundingF, out.right)), run.left[j], lane0);
        }
        else
        {
            storeRow (df, out.left, run.left[j], lane0);
            storeRow (df, out.right, run.right[j], lane0);
        }
    }

    storeAll (saturation, fadeAndPan);
}

/** Adds each sample's lanes into the bus in lane order, as the same tree of pairs on every target. */
static HWY_NOINLINE void sumLanes (const float (*rows)[numVoices], float* bus, int numSamples)
{
    static_assert (numVoices == 8, "the tree below sums eight lanes");
    for (int j = 0; j < numSamples; ++j)
    {
        const auto* r = rows[j];
        bus[j] += ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    }
}

static std::uint32_t RenderLanes (VoiceState& state, RunScratch& run, const RenderSnapshot& snapshot,
                                  const SharedLFOs& lfos, float* left, float* right, int startSample, int numSamples,
                                  std::uint32_t laneMask)
{
    const DD dd;
    const auto lanesPerChunk = hn::Lanes (dd);
    const auto mono = left == right;
    const auto modulated = ! juce::exactlyEqual (snapshot.song, 0.0f) || ! juce::exactlyEqual (snapshot.flutter, 0.0f);
    const auto second = hn::Set (dd, snapshot.sampleRate); // a second into every note all its fade-ins are complete
    std::uint32_t ended = 0;

    for (int runStart = 0; runStart < numSamples; runStart += RunScratch::length)
    {
        const auto n = std::min (RunScratch::length, numSamples - runStart);
        const auto first = (size_t) (startSample + runStart);
        bool modulationReady = false;
        pulseThresholds (run, snapshot, lfos, first, n);

        for (size_t lane0 = 0; lane0 < (size_t) numVoices; lane0 += lanesPerChunk)
        {
            // Which lanes take part: sounding ones render their note, idle ones may still be fading
            // out a cut-off.
            Lanes<double> selected;
            bool anyChosen = false;
            for (size_t k = 0; k < lanesPerChunk; ++k)
            {
                const auto lane = (int) (lane0 + k);
                const auto chosen =
                    ((laneMask >> lane) & 1u) != 0 &&
                    (state.envelope.getStage (lane) != VoiceEnvelope::idle || state.fadeCounter[lane] > 0.0f);
                selected[(int) k] = chosen ? 1.0 : 0.0;
                anyChosen = anyChosen || chosen;
            }

            if (! anyChosen)
            {
                for (int j = 0; j < n; ++j)
                    for (size_t k = 0; k < lanesPerChunk; ++k)
                        run.left[j][lane0 + k] = run.right[j][lane0 + k] = 0.0f;
                continue;
            }

            const LaneChunk<DD> chunk (dd, lane0, hn::Ne (hn::Load (dd, selected.data()), hn::Zero (dd)));
            const auto soundingAtStart = hn::And (chunk.chosen, hn::Ne (hn::Load (dd, state.envelope.stage.data() + lane0), hn::Zero (dd)));
            const auto fadesComplete = hn::AllTrue (
                dd, hn::Or (hn::Not (soundingAtStart), hn::Ge (hn::Load (dd, state.noteSamples.data() + lane0), second)));
            if (modulated && fadesComplete && ! modulationReady)
            {
                modulationOf (run, snapshot, lfos, first, n);
                modulationReady = true;
            }

            ended |= timeline (chunk, state, run, snapshot, n, modulated && ! fadesComplete);
            sources (chunk, state, run, snapshot, lfos, first, n, fadesComplete);
            filters (chunk, state, run, snapshot, n);
            output (chunk, state, run, snapshot, n, mono);
        }

        sumLanes (run.left, left + first, n);
        if (! mono)
            sumLanes (run.right, right + first, n);
    }
    return ended;
}

} // namespace HWY_NAMESPACE
} // namespace SurlaSimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace SurlaSimd
{
HWY_EXPORT (RenderLanes);

std::uint32_t renderLanes (VoiceState& state, RunScratch& scratch, const RenderSnapshot& snapshot,
                           const SharedLFOs& lfos, float* left, float* right, int startSample, int numSamples,
                           std::uint32_t laneMask) noexcept
{
    return HWY_DYNAMIC_DISPATCH (RenderLanes) (state, scratch, snapshot, lfos, left, right, startSample, numSamples,
                                               laneMask);
}

std::int64_t compiledTargets() noexcept
{
    return HWY_TARGETS;
}
} // namespace SurlaSimd
#endif // HWY_ONCE
