// SPDX-License-Identifier: AGPL-3.0-or-later
// surla-soak: plays random MIDI, random automation and random patch changes through one processor,
// switching sample rate and block size with a prepareToPlay in between, as a user switching audio
// devices does, and checks every device block as it goes:
//
//   - every sample finite (nonfinite) and below a generous bound (overloads);
//   - no heap call inside processBlock while blocks stay within the prepared size (allocations);
//   - after everything stops, every voice frees itself (stuck_voices) and the output returns to
//     exactly zero (silence_failures), both within the declared tail;
//   - the CPU time per sample over the silent tail no higher than while playing, which catches
//     denormal arithmetic in decaying state (denormal_failures): a ratio of two stretches of the
//     same thread's CPU time, which a busy machine scales alike.
//
// These hold or fail whatever else the machine runs. How long each block took is measured and
// printed (worst_load, late_blocks: blocks over their real-time budget), but fails the run only
// with --realtime, for a quiet machine: on a busy one, other work sharing the cores and caches
// makes a block late without any fault of the code.
//
// Timing uses the rendering thread's CPU time, not wall time: on a loaded machine the wall time of
// a block includes time the scheduler gave to other processes, which says nothing about the code.
// The worst wall time is printed beside it for reference. A device block has the prepared size and
// may reach processBlock as several shorter calls (a host splitting at automation points); its
// budget is the device block's duration and its cost the sum of the calls.
//
// The last line holds the figures; the exit code is 0 only when every check passed.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/PluginProcessor.h"
#include "engine/voice/SurlaVoice.h"
#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"
#include "presets/Randomizer.h"
#include "support/AllocationCounter.h"

namespace
{
// Far above anything the bus compressor lets through at full output, far below a blow-up.
constexpr float sampleBound = 16.0f;
// The silent tail's CPU time per sample may be at most this many times the playing's. Arithmetic
// on denormal numbers costs tens of times the normal, so a denormal tail stands far above it; on a
// busy machine the ratio of two stretches of the same thread's CPU time moves far less (from 0.5 to
// 1.02 seen beside a compile, where the reverb's cost dominates both stretches at high rates).
constexpr double tailCpuAllowance = 2.0;
// After the output reaches zero the soak keeps rendering silence this long.
constexpr double silentSecondsAfterZero = 2.0;

struct Options
{
    double seconds = 60.0;
    juce::int64 seed = 1;
    std::vector<int> rates { 44100, 48000, 96000, 192000 };
    std::vector<int> blockSizes { 32, 64, 128, 256, 441, 512, 1024, 2048 };
    bool useWallClock = false;
    bool requireRealTime = false;
    bool verbose = false;
};

void usage()
{
    std::fprintf (stderr, "usage: surla-soak [--seconds N] [--seed S] [--rates 44100,48000,...]\n"
                          "                  [--block-sizes 64,256,...] [--clock cpu|wall] [--realtime]\n"
                          "                  [--verbose]\n"
                          "  --seconds N   seconds of audio to play (default 60), spread over the rates\n"
                          "  --clock       what a block's time is measured with (default cpu: the thread's\n"
                          "                own CPU time; wall counts time the machine gave to others)\n"
                          "  --realtime    also fail when any block took longer than its real-time budget\n"
                          "                (late_blocks); for a quiet machine\n");
}

std::vector<int> parseList (const juce::String& text)
{
    std::vector<int> values;
    for (const auto& item : juce::StringArray::fromTokens (text, ",", ""))
        if (item.trim().getIntValue() > 0)
            values.push_back (item.trim().getIntValue());
    return values;
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            options.seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--seed" && hasValue)
            options.seed = juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--rates" && hasValue)
            options.rates = parseList (argv[++i]);
        else if (arg == "--block-sizes" && hasValue)
            options.blockSizes = parseList (argv[++i]);
        else if (arg == "--clock" && hasValue)
        {
            const juce::String clock (argv[++i]);
            if (clock != "cpu" && clock != "wall")
                return false;
            options.useWallClock = clock == "wall";
        }
        else if (arg == "--realtime")
            options.requireRealTime = true;
        else if (arg == "--verbose")
            options.verbose = true;
        else
            return false;
    }

    return options.seconds > 0.0 && ! options.rates.empty() && ! options.blockSizes.empty();
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

double wallSeconds()
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

struct Figures
{
    double audioSeconds = 0.0;
    long blocks = 0;
    double worstBlockMs = 0.0, worstWallMs = 0.0, worstLoad = 0.0;
    long lateBlocks = 0, allocations = 0, nonfinite = 0, overloads = 0;
    long silenceFailures = 0, stuckVoices = 0, denormalFailures = 0, segments = 0;
    double worstSecondsToZero = 0.0, worstTailCpuRatio = 0.0;

    /** Every check that holds whatever the machine's load; timing only when asked for. */
    bool passed (bool requireRealTime) const
    {
        return allocations == 0 && nonfinite == 0 && overloads == 0 && silenceFailures == 0 &&
               stuckVoices == 0 && denormalFailures == 0 && (lateBlocks == 0 || ! requireRealTime);
    }
};

/** One processor played like a live instrument; everything runs on the calling thread. */
class Soak
{
public:
    Soak (const Options& o, Figures& f)
        : options (o)
        , figures (f)
        , random (o.seed)
    {
        processor.setRandomSeed (o.seed);
    }

    /** One device session: prepare at a rate and block size, play, then (usually) stop and listen
        to the tail. Returns the seconds of audio rendered.
    */
    double segment (int sampleRate, int preparedSize)
    {
        rate = sampleRate;
        prepared = preparedSize;
        segmentWorstLoad = 0.0;
        segmentLate = 0;
        processor.prepareToPlay (rate, prepared);
        buffer.setSize (2, prepared);
        held.clear();
        sustained = false;
        ++figures.segments;

        const auto playSeconds = juce::jlimit (4.0, 30.0, options.seconds / 8.0);
        const auto start = rendered;
        Cost playing;
        while (rendered - start < (juce::int64) (playSeconds * rate))
            playing += period (true);

        // A third of the sessions end with notes still sounding: the next prepareToPlay arrives
        // in the middle of the music.
        if (random.nextInt (3) == 0)
        {
            report ("switched while playing", playing, {}, -1.0);
            return (double) (rendered - start) / rate;
        }

        stopEverything();
        Cost tail;
        const auto stopped = rendered;
        const auto limit = (juce::int64) (processor.getTailLengthSeconds() * rate);
        juce::int64 zeroAt = -1, freedAt = -1;
        while (rendered - stopped < limit + (juce::int64) (silentSecondsAfterZero * rate))
        {
            tail += period (false);
            const auto voicesFree = processor.getNumSoundingVoices() == 0;
            if (freedAt < 0 && voicesFree)
                freedAt = rendered;
            // The peak of this device block: the processor holds it until it is taken.
            if (zeroAt < 0 && processor.takeOutputPeak() <= 0.0f && voicesFree)
                zeroAt = rendered;
            if (zeroAt >= 0 && rendered - zeroAt >= (juce::int64) (silentSecondsAfterZero * rate))
                break;
        }

        const auto secondsToZero = zeroAt < 0 ? -1.0 : (double) (zeroAt - stopped) / rate;
        if (freedAt < 0 || freedAt - stopped > limit)
            ++figures.stuckVoices;
        if (zeroAt < 0 || zeroAt - stopped > limit)
            ++figures.silenceFailures;
        else
            figures.worstSecondsToZero = std::max (figures.worstSecondsToZero, secondsToZero);

        const auto ratio = tail.perSample() / std::max (playing.perSample(), 1.0e-12);
        figures.worstTailCpuRatio = std::max (figures.worstTailCpuRatio, ratio);
        if (ratio > tailCpuAllowance)
            ++figures.denormalFailures;

        report ("stopped", playing, tail, secondsToZero);
        return (double) (rendered - start) / rate;
    }

private:
    struct Cost
    {
        double cpuSeconds = 0.0;
        juce::int64 samples = 0;

        Cost& operator+= (const Cost& other)
        {
            cpuSeconds += other.cpuSeconds;
            samples += other.samples;
            return *this;
        }

        double perSample() const { return samples > 0 ? cpuSeconds / (double) samples : 0.0; }
    };

    /** One device block of the prepared size, now and then split into several processBlock calls
        of any length from one sample up, with automation between them.
    */
    Cost period (bool playing)
    {
        const auto length = prepared;
        const auto numCalls = random.nextInt (4) == 0 ? 2 + random.nextInt (3) : 1;

        double cpu = 0.0, wall = 0.0;
        int done = 0;
        for (int call = 0; call < numCalls && done < length; ++call)
        {
            const auto n = call == numCalls - 1 ? length - done : 1 + random.nextInt (length - done);

            midi.clear();
            if (playing)
            {
                automate();
                addEvents (n);
            }

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            const auto cpuStart = threadCpuSeconds();
            const auto wallStart = wallSeconds();
            long calls = 0;
            {
                test::ScopedAllocationCount count;
                processor.processBlock (block, midi);
                calls = count.count();
            }
            wall += wallSeconds() - wallStart;
            cpu += threadCpuSeconds() - cpuStart;

            figures.allocations += calls;
            check (block);
            done += n;
        }

        const auto budget = (double) length / rate;
        const auto measured = options.useWallClock ? wall : cpu;
        ++figures.blocks;
        figures.worstBlockMs = std::max (figures.worstBlockMs, 1000.0 * measured);
        figures.worstWallMs = std::max (figures.worstWallMs, 1000.0 * wall);
        figures.worstLoad = std::max (figures.worstLoad, measured / budget);
        segmentWorstLoad = std::max (segmentWorstLoad, measured / budget);
        if (measured > budget)
        {
            ++figures.lateBlocks;
            ++segmentLate;
        }

        rendered += length;
        figures.audioSeconds += budget;
        return { cpu, length };
    }

    void check (const juce::AudioBuffer<float>& block)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const auto* samples = block.getReadPointer (ch);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                if (! std::isfinite (samples[i]) && figures.nonfinite++ == 0)
                    describeFirstFault (ch, i);
                else if (std::abs (samples[i]) >= sampleBound)
                    ++figures.overloads;
            }
        }
    }

    /** Now and then a parameter moves to any value of its range, ends included, as host automation
        does; now and then the whole patch changes: a factory patch, a random one or a saved state.
    */
    void automate()
    {
        if (random.nextInt (6) == 0)
        {
            const auto& table = SurlaParam::table();
            const auto& row = table[(size_t) random.nextInt ((int) table.size())];
            if (auto* parameter = processor.apvts.getParameter (row.id))
            {
                const auto pick = random.nextInt (10);
                parameter->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());
            }
        }

        if (random.nextInt ((int) (3.0 * rate / prepared) + 1) == 0)
        {
            switch (random.nextInt (4))
            {
                case 0:
                    SurlaPresets::apply (processor.apvts,
                                         random.nextInt ((int) SurlaPresets::factory().size()));
                    break;
                case 1:
                    processor.randomizePatch();
                    break;
                case 2:
                    processor.getStateInformation (savedState);
                    break;
                default:
                    if (savedState.getSize() > 0)
                        processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
                    break;
            }
        }
    }

    /** A player's stream: about eight note starts a second, held notes released after a while,
        pressure, the pedal, the wheels and controllers, and a rare all-notes-off.
    */
    void addEvents (int n)
    {
        const auto perSample = 1.0 / rate;
        const auto expected = [&] (double perSecond)
        { return random.nextDouble() < perSecond * n * perSample; };
        const auto at = [&] { return random.nextInt (n); };

        if (expected (8.0))
        {
            const auto note = random.nextInt (10) == 0 ? random.nextInt (128) : 36 + random.nextInt (48);
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))),
                           at());
            held.push_back (note);
        }
        if (! held.empty() && (expected (7.0) || held.size() > 12))
        {
            const auto index = (size_t) random.nextInt ((int) held.size());
            midi.addEvent (juce::MidiMessage::noteOff (1, held[index], (juce::uint8) random.nextInt (128)),
                           at());
            held.erase (held.begin() + (long) index);
        }
        if (! held.empty() && expected (20.0))
            midi.addEvent (juce::MidiMessage::aftertouchChange (
                               1, held[(size_t) random.nextInt ((int) held.size())], random.nextInt (128)),
                           at());
        if (expected (20.0))
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, random.nextInt (128)), at());
        if (expected (30.0))
            midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), at());
        if (expected (0.5))
        {
            sustained = ! sustained;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, sustained ? 127 : 0), at());
        }
        if (expected (10.0))
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (16), random.nextInt (120),
                                                               random.nextInt (128)),
                           at());
        if (expected (0.05))
        {
            midi.addEvent (juce::MidiMessage::allNotesOff (1), at());
            held.clear();
        }
    }

    /** Where and in what state the first non-finite sample came out, for reproducing it. */
    void describeFirstFault (int channel, int index) const
    {
        std::printf (
            "first non-finite sample: rate=%d prepared=%d, %lld samples into the run, channel %d sample %d "
            "of its block; parameters:",
            rate, prepared, (long long) rendered, channel, index);
        for (const auto& row : SurlaParam::table())
            std::printf (" %s=%g", row.id, processor.apvts.getRawParameterValue (row.id)->load());
        std::printf ("\n");
        std::fflush (stdout);
    }

    void stopEverything()
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
        for (auto note : held)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        held.clear();
        sustained = false;

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 1);
        {
            test::ScopedAllocationCount count;
            processor.processBlock (block, midi);
            figures.allocations += count.count();
        }
        check (block);
        midi.clear();
        rendered += 1;
        figures.audioSeconds += 1.0 / rate;
    }

    void report (const char* ending, const Cost& playing, const Cost& tail, double secondsToZero) const
    {
        if (! options.verbose)
            return;

        std::printf ("segment rate=%d prepared=%d %s worst_load=%.2f late_blocks=%ld playing_us_per_ms=%.1f",
                     rate, prepared, ending, segmentWorstLoad, segmentLate,
                     1.0e6 * playing.perSample() * rate / 1000.0);
        if (tail.samples > 0)
            std::printf (" tail_us_per_ms=%.1f seconds_to_zero=%.2f",
                         1.0e6 * tail.perSample() * rate / 1000.0, secondsToZero);
        std::printf ("\n");
        std::fflush (stdout);
    }

    const Options& options;
    Figures& figures;
    juce::Random random;
    SurlaAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::MemoryBlock savedState;
    std::vector<int> held;
    bool sustained = false;
    int rate = 44100, prepared = 512;
    double segmentWorstLoad = 0.0;
    long segmentLate = 0;
    juce::int64 rendered = 0;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    Options options;
    if (! parse (argc, argv, options))
    {
        usage();
        return 2;
    }

    if (! test::ScopedAllocationCount::available())
        std::fprintf (stderr, "surla-soak: no allocation counting on this platform; allocations stay 0\n");

    Figures figures;
    {
        Soak soak (options, figures);
        juce::Random plan (options.seed ^ 0x5eed);
        auto rates = options.rates;
        double played = 0.0;
        const auto wallStart = wallSeconds();

        // Every rate once, in a shuffled order, before any rate comes again; every rate at least
        // once however short the run.
        for (size_t k = 0; played < options.seconds || k < rates.size(); ++k)
        {
            if (k % rates.size() == 0)
                for (size_t i = rates.size(); i > 1; --i)
                    std::swap (rates[i - 1], rates[(size_t) plan.nextInt ((int) i)]);

            const auto size = options.blockSizes[(size_t) plan.nextInt ((int) options.blockSizes.size())];
            played += soak.segment (rates[k % rates.size()], size);
        }

        std::printf (
            "clock=%s realtime_check=%s segments=%ld wall_seconds=%.1f worst_wall_block_ms=%.3f "
            "worst_load=%.2f overloads=%ld worst_seconds_to_zero=%.2f silence_failures=%ld stuck_voices=%ld "
            "worst_tail_cpu_ratio=%.2f denormal_failures=%ld result=%s\n",
            options.useWallClock ? "wall" : "cpu", options.requireRealTime ? "on" : "off", figures.segments,
            wallSeconds() - wallStart, figures.worstWallMs, figures.worstLoad, figures.overloads,
            figures.worstSecondsToZero, figures.silenceFailures, figures.stuckVoices,
            figures.worstTailCpuRatio, figures.denormalFailures,
            figures.passed (options.requireRealTime) ? "pass" : "FAIL");
    }

    std::printf (
        "seconds=%.1f blocks=%ld worst_block_ms=%.3f late_blocks=%ld allocations=%ld nonfinite=%ld\n",
        figures.audioSeconds, figures.blocks, figures.worstBlockMs, figures.lateBlocks, figures.allocations,
        figures.nonfinite);
    return figures.passed (options.requireRealTime) ? 0 : 1;
}
