// SPDX-License-Identifier: AGPL-3.0-or-later
// surla-bench: prints how fast the instrument renders. Figures only, no pass or fail.
//
//   rtf48               real-time factor of the whole processor, 48000 Hz, 256-sample blocks
//   rtf96_64            the same at 96000 Hz with 64-sample blocks (the low-latency case)
//   rtf48_exact         rtf48 in the exact mode (the same bits on every processor), beside it
//   ns_per_voice_sample voice rendering alone, all eight voices sounding, per voice and sample
//   prepare_ms          prepareToPlay at 48000 Hz (first call on a new processor, and again)
//   worst_block_budget  the slowest block's processing time as a share of its real-time budget
//   p999_block_share96_64  the 99.9th percentile of block time over its budget, 96000 Hz, 64 samples
//   reverb_cpu_share48  the reverb's convolver alone, fed the scenario's sound, as a share of one
//                       core at 48000 Hz with 256-sample blocks (its time over the audio's time)
//   editor_paint_ms     painting the whole editor into an image (median); timer_tick_us, one tick
//
// All times are the measuring thread's own CPU time, so a busy machine does not count against
// them. Each figure is the median of several runs. The scenario: eight-note chords, changed every four
// seconds so that all eight voices always sound, every master effect at its default setting.

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <numeric>
#include <vector>

#include "engine/effects/MasterEffects.h"
#include "engine/reverb/PartitionedConvolver.h"
#include "engine/PluginProcessor.h"
#include "engine/simd/ScopedIeeeArithmetic.h"
#include "engine/voice/SurlaVoice.h"
#include "ui/PluginEditor.h"

namespace
{
/** CPU time of the calling thread, in seconds: a block's own work, whatever else the machine runs. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

constexpr double scenarioSeconds = 60.0;
constexpr double chordSeconds = 4.0;
constexpr int runs = 5;

const int chords[][8] { { 48, 55, 60, 64, 67, 71, 74, 79 },
                        { 45, 52, 57, 60, 64, 69, 72, 76 },
                        { 41, 48, 53, 57, 60, 65, 69, 72 },
                        { 43, 50, 55, 59, 62, 67, 71, 74 } };

/** Moves the scenario to chord number `due`: the notes of the chord playing (if any) end and the
    new chord's start, at the block's first sample. Nothing when `due` is the chord playing. */
void changeChord (juce::MidiBuffer& midi, int& chord, int due)
{
    if (due == chord)
        return;

    if (chord >= 0)
        for (auto note : chords[chord % 4])
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    chord = due;
    for (auto note : chords[chord % 4])
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

/** Plays the scenario for `seconds` and returns the processBlock time of every block, in seconds
    of this thread's CPU time; exact: in the exact mode. */
std::vector<double> scenarioBlockTimes (double sampleRate, int blockSize, double seconds, bool exact = false)
{
    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
    processor.setExactOutput (exact);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto totalSamples = (juce::int64) (seconds * sampleRate);
    const auto chordSamples = (juce::int64) (chordSeconds * sampleRate);

    std::vector<double> times;
    times.reserve ((size_t) (totalSamples / blockSize + 1));
    int chord = -1;
    for (juce::int64 pos = 0; pos < totalSamples; pos += blockSize)
    {
        midi.clear();
        changeChord (midi, chord, (int) (pos / chordSamples));

        const auto start = threadSeconds();
        processor.processBlock (buffer, midi);
        times.push_back (threadSeconds() - start);
    }

    return times;
}

struct Speed
{
    double realTimeFactor;  // audio seconds per second of processBlock time
    double worstBlockShare; // the slowest block's time over its real-time budget
    double p999BlockShare;  // the 99.9th percentile of block time over the budget
};

Speed measureSpeed (double sampleRate, int blockSize, bool exact = false)
{
    auto times = scenarioBlockTimes (sampleRate, blockSize, scenarioSeconds, exact);
    const auto busy = std::accumulate (times.begin(), times.end(), 0.0);
    std::sort (times.begin(), times.end());
    const auto budget = blockSize / sampleRate;
    return { scenarioSeconds / busy, times.back() / budget,
             times[(size_t) (0.999 * (double) (times.size() - 1))] / budget };
}

/** What the kernel counted for the calling thread: page faults and context switches. */
struct ThreadCounts
{
    long minorFaults = 0, majorFaults = 0, voluntarySwitches = 0, involuntarySwitches = 0;

    static ThreadCounts now()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return { usage.ru_minflt, usage.ru_majflt, usage.ru_nvcsw, usage.ru_nivcsw };
    }

    ThreadCounts operator- (const ThreadCounts& earlier) const
    {
        return { minorFaults - earlier.minorFaults, majorFaults - earlier.majorFaults,
                 voluntarySwitches - earlier.voluntarySwitches,
                 involuntarySwitches - earlier.involuntarySwitches };
    }

    bool anyFault() const { return minorFaults + majorFaults > 0; }
    bool anySwitch() const { return voluntarySwitches + involuntarySwitches > 0; }
};

/** One block as the blocks mode sees it: its CPU and wall time as shares of the budget, and what
    the kernel counted while it ran. */
struct BlockRecord
{
    double cpuShare, wallShare;
    ThreadCounts counts;
};

double wallSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Times one block of `work`, bracketed by the thread's kernel counts. */
template <typename Work> BlockRecord recordBlock (double budgetSeconds, Work&& work)
{
    const auto countsBefore = ThreadCounts::now();
    const auto wallStart = wallSeconds();
    const auto cpuStart = threadSeconds();
    work();
    const auto cpu = threadSeconds() - cpuStart;
    const auto wall = wallSeconds() - wallStart;
    return { cpu / budgetSeconds, wall / budgetSeconds, ThreadCounts::now() - countsBefore };
}

/** The scenario one block at a time: chords changed every four seconds through a prepared
    processor. */
class ScenarioBlocks
{
public:
    ScenarioBlocks (double sampleRate, int blockSize)
        : buffer (2, blockSize)
        , samplesPerChord ((juce::int64) (chordSeconds * sampleRate))
    {
        processor.setRandomSeed (1);
        processor.prepareToPlay (sampleRate, blockSize);
        midi.ensureSize (256);
    }

    /** The MIDI of block b, outside the timing. */
    void setUp (int b)
    {
        midi.clear();
        changeChord (midi, chord, (int) ((juce::int64) b * buffer.getNumSamples() / samplesPerChord));
    }

    void run() { processor.processBlock (buffer, midi); }

private:
    SurlaAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 samplesPerChord;
    int chord = -1;
};

/** A control: a fixed amount of arithmetic on a few registers, as long as a given CPU time.
    Whatever makes its blocks slow is the machine's, not the instrument's. */
class ControlLoop
{
public:
    explicit ControlLoop (double seconds)
    {
        long calibration = 1000;
        for (;;)
        {
            const auto start = threadSeconds();
            spin (calibration);
            const auto took = threadSeconds() - start;
            if (took > 0.01)
            {
                steps = juce::jmax (1L, (long) ((double) calibration * seconds / took));
                return;
            }
            calibration *= 2;
        }
    }

    void run() { spin (steps); }

private:
    void spin (long n)
    {
        double x = 1.0;
        for (long i = 0; i < n; ++i)
            x = x * 0.999999 + 1.0e-7;
        sink = x;
    }

    long steps = 1;
    volatile double sink = 0.0;
};

struct BlockSummary
{
    double median, p99, p999, worst;
    long slow; // blocks over slowShare of the budget
    long slowWithFault, slowWithSwitch, slowWithNeither;
    long blocksWithFault, blocksWithSwitch;
    long minorFaults, majorFaults, voluntarySwitches, involuntarySwitches;
    int firstFaultBlock, lastFaultBlock;
};

BlockSummary summarise (const std::vector<BlockRecord>& records, double slowShare)
{
    std::vector<double> shares;
    for (const auto& r : records)
        shares.push_back (r.cpuShare);
    std::sort (shares.begin(), shares.end());
    const auto at = [&] (double q) { return shares[(size_t) (q * (double) (shares.size() - 1))]; };

    BlockSummary s { at (0.5), at (0.99), at (0.999), shares.back(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1 };
    for (size_t b = 0; b < records.size(); ++b)
    {
        const auto& c = records[b].counts;
        s.minorFaults += c.minorFaults;
        s.majorFaults += c.majorFaults;
        s.voluntarySwitches += c.voluntarySwitches;
        s.involuntarySwitches += c.involuntarySwitches;
        s.blocksWithFault += c.anyFault() ? 1 : 0;
        s.blocksWithSwitch += c.anySwitch() ? 1 : 0;
        if (c.anyFault())
        {
            if (s.firstFaultBlock < 0)
                s.firstFaultBlock = (int) b;
            s.lastFaultBlock = (int) b;
        }
        if (records[b].cpuShare > slowShare)
        {
            ++s.slow;
            s.slowWithFault += c.anyFault() ? 1 : 0;
            s.slowWithSwitch += c.anySwitch() ? 1 : 0;
            s.slowWithNeither += c.anyFault() || c.anySwitch() ? 0 : 1;
        }
    }
    return s;
}

void printSummary (const char* name, const std::vector<BlockRecord>& records, double slowShare)
{
    const auto s = summarise (records, slowShare);
    std::printf (
        "%s: blocks=%zu median=%.3f p99=%.3f p999=%.3f worst=%.3f (CPU time, shares of the budget)\n", name,
        records.size(), s.median, s.p99, s.p999, s.worst);
    std::printf ("%s: slow=%ld (over %.2f of the budget) slow_with_fault=%ld slow_with_switch=%ld "
                 "slow_with_neither=%ld\n",
                 name, s.slow, slowShare, s.slowWithFault, s.slowWithSwitch, s.slowWithNeither);
    std::printf (
        "%s: minor_faults=%ld major_faults=%ld blocks_with_fault=%ld first_fault_block=%d "
        "last_fault_block=%d voluntary_switches=%ld involuntary_switches=%ld blocks_with_switch=%ld\n",
        name, s.minorFaults, s.majorFaults, s.blocksWithFault, s.firstFaultBlock, s.lastFaultBlock,
        s.voluntarySwitches, s.involuntarySwitches, s.blocksWithSwitch);

    std::vector<size_t> order (records.size());
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(),
               [&] (size_t a, size_t b) { return records[a].cpuShare > records[b].cpuShare; });
    std::printf ("%s: slowest blocks, index(cpu wall minflt majflt vcsw ivcsw):", name);
    for (size_t k = 0; k < std::min<size_t> (10, order.size()); ++k)
    {
        const auto& r = records[order[k]];
        std::printf (" %zu(%.2f %.2f %ld %ld %ld %ld)", order[k], r.cpuShare, r.wallShare,
                     r.counts.minorFaults, r.counts.majorFaults, r.counts.voluntarySwitches,
                     r.counts.involuntarySwitches);
    }
    std::printf ("\n");
}

/** The distribution of single block times, as shares of the block's real-time budget, with the
    page faults and context switches the kernel counted in each block; and the same for a control
    loop of plain arithmetic as long as the median block, run in turn with the instrument's blocks
    so that both meet the same machine. A thread's CPU time is not always its own: a kernel that
    does not account interrupt time separately charges interrupts to the running thread, and in a
    virtual machine that reports no steal time the host's stalls are charged to it too. Slow blocks
    that the control shows as often, without page faults, are of that kind. */
void printBlockTimes (double sampleRate, int blockSize, double seconds)
{
    const auto budget = blockSize / sampleRate;
    const auto numBlocks = (int) (seconds * sampleRate / blockSize);
    constexpr double slowShare = 0.5; // several times the median block

    // The control's length: the median of a first stretch of the scenario on a processor of its own.
    std::vector<double> firstShares;
    {
        ScenarioBlocks warmUp (sampleRate, blockSize);
        for (int b = 0; b < juce::jmin (numBlocks, 2000); ++b)
        {
            warmUp.setUp (b);
            firstShares.push_back (recordBlock (budget, [&] { warmUp.run(); }).cpuShare);
        }
    }
    std::sort (firstShares.begin(), firstShares.end());
    ControlLoop control (firstShares[firstShares.size() / 2] * budget);

    ScenarioBlocks scenario (sampleRate, blockSize);
    std::vector<BlockRecord> records, controlRecords;
    records.reserve ((size_t) numBlocks);
    controlRecords.reserve ((size_t) numBlocks);
    for (int b = 0; b < numBlocks; ++b)
    {
        scenario.setUp (b);
        records.push_back (recordBlock (budget, [&] { scenario.run(); }));
        controlRecords.push_back (recordBlock (budget, [&] { control.run(); }));
    }

    printSummary ("instrument", records, slowShare);
    printSummary ("control", controlRecords, slowShare);
}

/** Nanoseconds per voice and sample with all eight voices sounding and no master chain: the
    voices render side by side, as in the synthesiser. */
double nanosecondsPerVoiceSample()
{
    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    processor.prepareToPlay (sampleRate, blockSize);

    SharedLFOs lfos;
    lfos.prepare (blockSize);
    VoiceLanes lanes (processor.params, lfos);
    lanes.prepare (sampleRate);
    int numNotes = 0;
    for (auto note : chords[0])
        lanes.startNote (numNotes++, note, 0.8f);

    const ScopedIeeeArithmetic ieee; // as the processor renders
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto blocks = (int) (10.0 * sampleRate / blockSize);
    constexpr auto allLanes = (1u << numVoices) - 1u;

    // The clock is read around the whole run (reading it is a system call that costs more than a
    // voice's block here); the same run without the voices is timed and taken off.
    const auto run = [&] (bool withVoices) {
        const auto start = threadSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            lfos.process (blockSize, sampleRate, 0.2f);
            if (withVoices)
                lanes.render (buffer.getWritePointer (0), buffer.getWritePointer (1), 0, blockSize, allLanes);
        }
        return threadSeconds() - start;
    };
    const auto busy = run (true) - run (false);

    return busy * 1.0e9 / ((double) blocks * blockSize * (double) numNotes);
}

struct EditorCost
{
    double paintMs; // painting the whole editor into an image
    double tickUs;  // one tick of the editor's timer
};

/** The editor's cost while a chord sounds: a full paint of the window, and one timer tick. */
EditorCost measureEditor()
{
    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
    processor.prepareToPlay (48000.0, 512);
    SurlaAudioProcessorEditor editor (processor);
    editor.stopTimer();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (auto note : chords[0])
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    constexpr int paints = 60, ticks = 2000;
    std::vector<double> paintTimes;
    for (int i = 0; i < paints; ++i)
    {
        juce::MidiBuffer none;
        processor.processBlock (buffer, none);
        editor.timerCallback();
        juce::Graphics g (image);
        const auto start = threadSeconds();
        editor.paintEntireComponent (g, true);
        paintTimes.push_back ((threadSeconds() - start) * 1000.0);
    }

    const auto start = threadSeconds();
    for (int i = 0; i < ticks; ++i)
        editor.timerCallback();
    const auto tickUs = (threadSeconds() - start) * 1.0e6 / ticks;
    return { median (paintTimes), tickUs };
}

/** The scenario's sound (the processor's output for the same chords), the signal the reverb
    figures feed the convolver. */
juce::AudioBuffer<float> scenarioSound (double sampleRate, int blockSize, double seconds)
{
    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto totalSamples = (int) (seconds * sampleRate);
    const auto chordSamples = (int) (chordSeconds * sampleRate);
    juce::AudioBuffer<float> sound (2, totalSamples);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int chord = -1;
    for (int pos = 0; pos < totalSamples; pos += blockSize)
    {
        midi.clear();
        changeChord (midi, chord, pos / chordSamples);
        processor.processBlock (buffer, midi);
        const auto n = std::min (blockSize, totalSamples - pos);
        for (int ch = 0; ch < 2; ++ch)
            sound.copyFrom (ch, pos, buffer, ch, 0, n);
    }
    return sound;
}

/** The reverb's convolver alone, with a response made as prepareToPlay makes it, run over the sound
    block by block: its time as a share of the sound's duration. With blockShares it also collects
    each block's time as a share of the block's real-time budget; reading the clock around every
    block adds to what is measured, so the share alone is taken without them. */
double runReverb (const juce::AudioBuffer<float>& sound, double sampleRate, int blockSize,
                  std::vector<double>* blockShares = nullptr)
{
    juce::Random random (1);
    PartitionedConvolver reverb;
    reverb.load (makeImpulseResponse (sampleRate, random));

    const ScopedIeeeArithmetic ieee; // as the processor renders
    juce::AudioBuffer<float> work (sound);
    const auto blocks = sound.getNumSamples() / blockSize;
    const auto start = threadSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        float* channels[] { work.getWritePointer (0, b * blockSize),
                            work.getWritePointer (1, b * blockSize) };
        const auto blockStart = blockShares != nullptr ? threadSeconds() : 0.0;
        reverb.process (channels, 2, blockSize);
        if (blockShares != nullptr)
            blockShares->push_back ((threadSeconds() - blockStart) * sampleRate / blockSize);
    }
    return (threadSeconds() - start) * sampleRate / ((double) blocks * blockSize);
}

/** The reverb's share of one core at 48000 Hz with 256-sample blocks: the median of several runs. */
double reverbCpuShare48()
{
    const auto sound = scenarioSound (48000.0, 256, 20.0);
    std::vector<double> shares;
    for (int run = 0; run < runs; ++run)
        shares.push_back (runReverb (sound, 48000.0, 256));
    return median (shares);
}

/** The distribution of the reverb's own block times, as shares of the block's real-time budget. */
void printReverbBlockShares (double sampleRate, int blockSize)
{
    std::vector<double> shares;
    runReverb (scenarioSound (sampleRate, blockSize, 20.0), sampleRate, blockSize, &shares);
    std::vector<std::pair<double, int>> sorted;
    for (size_t b = 0; b < shares.size(); ++b)
        sorted.emplace_back (shares[b], (int) b);
    std::sort (sorted.begin(), sorted.end());

    const auto mean = std::accumulate (shares.begin(), shares.end(), 0.0) / (double) shares.size();
    const auto at = [&] (double q) { return sorted[(size_t) (q * (double) (sorted.size() - 1))].first; };
    std::printf ("reverb %.0f Hz / %d: mean=%.4f median=%.4f p99=%.4f p999=%.4f worst=%.4f (shares of the "
                 "budget)\nslowest blocks:",
                 sampleRate, blockSize, mean, at (0.5), at (0.99), at (0.999), sorted.back().first);
    for (size_t k = 0; k < 10; ++k)
        std::printf (" %d(%.3f)", sorted[sorted.size() - 1 - k].second, sorted[sorted.size() - 1 - k].first);
    std::printf ("\n");
}

/** Milliseconds of prepareToPlay at 48000 Hz: on a new processor, and called a second time. */
std::pair<double, double> prepareMilliseconds()
{
    SurlaAudioProcessor processor;
    auto start = threadSeconds();
    processor.prepareToPlay (48000.0, 512);
    const auto first = (threadSeconds() - start) * 1000.0;

    start = threadSeconds();
    processor.prepareToPlay (48000.0, 512);
    const auto again = (threadSeconds() - start) * 1000.0;
    return { first, again };
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // "surla-bench blocks [seconds]" prints the distribution of block times at 96000 Hz,
    // 64-sample blocks, over 60 s of audio unless told otherwise, with the kernel's counts.
    if (argc > 1 && juce::String (argv[1]) == "blocks")
    {
        const auto seconds =
            argc > 2 ? juce::jlimit (1.0, 3600.0, juce::String (argv[2]).getDoubleValue()) : 60.0;
        printBlockTimes (96000.0, 64, seconds);
        return 0;
    }

    // "surla-bench reverb" prints the reverb's own block times at 96000 Hz / 64 and 48000 Hz / 256.
    if (argc > 1 && juce::String (argv[1]) == "reverb")
    {
        printReverbBlockShares (96000.0, 64);
        printReverbBlockShares (48000.0, 256);
        return 0;
    }

    // "surla-bench editor" runs only the editor figures.
    if (argc > 1 && juce::String (argv[1]) == "editor")
    {
        const auto cost = measureEditor();
        std::printf ("editor_paint_ms=%.2f timer_tick_us=%.1f\n", cost.paintMs, cost.tickUs);
        return 0;
    }

    // "surla-bench voices" runs only the voice figure, for profiling.
    if (argc > 1 && juce::String (argv[1]) == "voices")
    {
        std::printf ("ns_per_voice_sample=%.1f\n", nanosecondsPerVoiceSample());
        return 0;
    }

    // "surla-bench exact" runs rtf48 in the default and the exact mode, alternately.
    if (argc > 1 && juce::String (argv[1]) == "exact")
    {
        std::vector<double> fast, exact;
        for (int run = 0; run < runs; ++run)
        {
            fast.push_back (measureSpeed (48000.0, 256).realTimeFactor);
            exact.push_back (measureSpeed (48000.0, 256, true).realTimeFactor);
        }
        std::printf ("rtf48=%.1f rtf48_exact=%.1f\n", median (fast), median (exact));
        return 0;
    }

    std::vector<double> rtf48, rtf48Exact, rtf96, worst48, worst96, p999At96, nsVoice, prepFirst, prepAgain;
    for (int run = 0; run < runs; ++run)
    {
        const auto at48 = measureSpeed (48000.0, 256);
        const auto at96 = measureSpeed (96000.0, 64);
        rtf48Exact.push_back (measureSpeed (48000.0, 256, true).realTimeFactor);
        rtf48.push_back (at48.realTimeFactor);
        rtf96.push_back (at96.realTimeFactor);
        worst48.push_back (at48.worstBlockShare);
        worst96.push_back (at96.worstBlockShare);
        p999At96.push_back (at96.p999BlockShare);
        nsVoice.push_back (nanosecondsPerVoiceSample());
        const auto [first, again] = prepareMilliseconds();
        prepFirst.push_back (first);
        prepAgain.push_back (again);
        std::fprintf (
            stderr,
            "run %d: rtf48=%.1f rtf48_exact=%.1f rtf96_64=%.1f ns_per_voice_sample=%.1f prepare_ms=%.1f (again %.1f)\n",
            run + 1, rtf48.back(), rtf48Exact.back(), rtf96.back(), nsVoice.back(), first, again);
    }

    const auto editorCost = measureEditor();
    std::printf ("editor_paint_ms=%.2f timer_tick_us=%.1f\n", editorCost.paintMs, editorCost.tickUs);
    std::printf ("prepare_again_ms=%.1f worst_block_budget48=%.2f worst_block_budget96_64=%.2f "
                 "p999_block_share96_64=%.3f\n",
                 median (prepAgain), median (worst48), median (worst96), median (p999At96));
    std::printf ("reverb_cpu_share48=%.4f\n", reverbCpuShare48());
    std::printf ("rtf48_exact=%.1f\n", median (rtf48Exact));
    std::printf ("rtf48=%.1f rtf96_64=%.1f ns_per_voice_sample=%.1f prepare_ms=%.1f\n", median (rtf48),
                 median (rtf96), median (nsVoice), median (prepFirst));
    return 0;
}
