// surla-bench: prints how fast the instrument renders. Figures only, no pass or fail.
//
//   rtf48               real-time factor of the whole processor, 48000 Hz, 256-sample blocks
//   rtf96_64            the same at 96000 Hz with 64-sample blocks (the low-latency case)
//   ns_per_voice_sample voice rendering alone, all eight voices sounding, per voice and sample
//   prepare_ms          prepareToPlay at 48000 Hz (first call on a new processor, and again)
//   worst_block_budget  the slowest block's processing time as a share of its real-time budget
//   reverb_cpu_share48  the reverb's convolver alone, fed the scenario's sound, as a share of one
//                       core at 48000 Hz with 256-sample blocks (its time over the audio's time)
//   editor_paint_ms     painting the whole editor into an image (median); timer_tick_us, one tick
//
// All times are the measuring thread's own CPU time, so a busy machine does not count against
// them. Each figure is the median of several runs. The scenario: eight-note chords, changed every four
// seconds so that all eight voices always sound, every master effect at its default setting.

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <numeric>
#include <vector>

#include "engine/MasterEffects.h"
#include "engine/PartitionedConvolver.h"
#include "engine/PluginProcessor.h"
#include "engine/SurlaVoice.h"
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

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}


/** Plays the scenario for `seconds` and returns the processBlock time of every block, in seconds
    of this thread's CPU time. */
std::vector<double> scenarioBlockTimes (double sampleRate, int blockSize, double seconds)
{
    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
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
        const auto due = (int) (pos / chordSamples);
        if (due != chord)
        {
            if (chord >= 0)
                for (auto note : chords[chord % 4])
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            chord = due;
            for (auto note : chords[chord % 4])
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        }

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
};

Speed measureSpeed (double sampleRate, int blockSize)
{
    const auto times = scenarioBlockTimes (sampleRate, blockSize, scenarioSeconds);
    const auto busy = std::accumulate (times.begin(), times.end(), 0.0);
    const auto worst = *std::max_element (times.begin(), times.end());
    return { scenarioSeconds / busy, worst * sampleRate / blockSize };
}

/** The distribution of single block times, as shares of the block's real-time budget. */
void printBlockTimes (double sampleRate, int blockSize)
{
    const auto times = scenarioBlockTimes (sampleRate, blockSize, 20.0);
    std::vector<std::pair<double, int>> shares;
    for (size_t b = 0; b < times.size(); ++b)
        shares.emplace_back (times[b] * sampleRate / blockSize, (int) b);

    auto sorted = shares;
    std::sort (sorted.begin(), sorted.end());
    const auto at = [&] (double q) { return sorted[(size_t) (q * (double) (sorted.size() - 1))].first; };
    std::printf ("median=%.3f p99=%.3f p999=%.3f worst=%.3f (shares of the budget)\nslowest blocks:", at (0.5),
                 at (0.99), at (0.999), sorted.back().first);
    for (size_t k = 0; k < 10; ++k)
        std::printf (" %d(%.2f)", sorted[sorted.size() - 1 - k].second, sorted[sorted.size() - 1 - k].first);
    std::printf ("\n");
}

/** Nanoseconds per voice and sample with all eight voices sounding and no master chain. */
double nanosecondsPerVoiceSample()
{
    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    processor.prepareToPlay (sampleRate, blockSize);

    SharedLFOs lfos;
    lfos.prepare (blockSize);
    int slot = 0;
    std::vector<std::unique_ptr<SurlaVoice>> voices;
    SurlaSound sound;
    for (auto note : chords[0])
    {
        voices.push_back (std::make_unique<SurlaVoice> (processor.params, lfos, slot));
        voices.back()->prepare (sampleRate);
        voices.back()->setCurrentPlaybackSampleRate (sampleRate);
        voices.back()->startNote (note, 0.8f, &sound, 8192);
    }

    juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto blocks = (int) (10.0 * sampleRate / blockSize);
    double busy = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        lfos.process (blockSize, sampleRate, 0.2f);
        const auto start = threadSeconds();
        for (auto& v : voices)
            v->renderNextBlock (buffer, 0, blockSize);
        busy += (threadSeconds() - start);
    }

    return busy * 1.0e9 / ((double) blocks * blockSize * (double) voices.size());
}

struct EditorCost
{
    double paintMs;  // painting the whole editor into an image
    double tickUs;   // one tick of the editor's timer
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
        if (pos / chordSamples != chord)
        {
            if (chord >= 0)
                for (auto note : chords[chord % 4])
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            chord = pos / chordSamples;
            for (auto note : chords[chord % 4])
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        }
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

    juce::ScopedNoDenormals noDenormals;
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

    // "surla-bench blocks" prints the distribution of block times at 96000 Hz, 64-sample blocks.
    if (argc > 1 && juce::String (argv[1]) == "blocks")
    {
        printBlockTimes (96000.0, 64);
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

    std::vector<double> rtf48, rtf96, worst48, worst96, nsVoice, prepFirst, prepAgain;
    for (int run = 0; run < runs; ++run)
    {
        const auto at48 = measureSpeed (48000.0, 256);
        const auto at96 = measureSpeed (96000.0, 64);
        rtf48.push_back (at48.realTimeFactor);
        rtf96.push_back (at96.realTimeFactor);
        worst48.push_back (at48.worstBlockShare);
        worst96.push_back (at96.worstBlockShare);
        nsVoice.push_back (nanosecondsPerVoiceSample());
        const auto [first, again] = prepareMilliseconds();
        prepFirst.push_back (first);
        prepAgain.push_back (again);
        std::fprintf (stderr,
                      "run %d: rtf48=%.1f rtf96_64=%.1f ns_per_voice_sample=%.1f prepare_ms=%.1f (again %.1f)\n",
                      run + 1, rtf48.back(), rtf96.back(), nsVoice.back(), first, again);
    }

    const auto editorCost = measureEditor();
    std::printf ("editor_paint_ms=%.2f timer_tick_us=%.1f\n", editorCost.paintMs, editorCost.tickUs);
    std::printf ("prepare_again_ms=%.1f worst_block_budget48=%.2f worst_block_budget96_64=%.2f\n",
                 median (prepAgain), median (worst48), median (worst96));
    std::printf ("reverb_cpu_share48=%.4f\n", reverbCpuShare48());
    std::printf ("rtf48=%.1f rtf96_64=%.1f ns_per_voice_sample=%.1f prepare_ms=%.1f\n",
                 median (rtf48), median (rtf96), median (nsVoice), median (prepFirst));
    return 0;
}
