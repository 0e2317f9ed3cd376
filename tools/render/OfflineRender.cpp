// SPDX-License-Identifier: AGPL-3.0-or-later
#include "OfflineRender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Interruption.h"
#include "Messages.h"
#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"
#include "presets/PluginState.h"
#include "presets/Randomizer.h"

namespace
{
// A live instrument has been running for a while before its first note. This much silence is
// rendered and dropped first so that the bus gains finish their glide from their start-up values
// (50 ms) and the render opens as a player would hear it.
constexpr double preRollSeconds = 0.1;

// Renders shorter than this in wall time finish before progress would be any use.
constexpr double progressAfterMs = 1000.0;
constexpr int progressSteps = 10;

/** Prints a line at each tenth of the render, once the render has taken long enough to want one. */
class Progress
{
public:
    Progress (juce::int64 total, double sampleRate)
        : totalSamples (total)
        , rate (sampleRate)
        , startMs (juce::Time::getMillisecondCounterHiRes())
    {
    }

    void update (juce::int64 done)
    {
        const auto step = (int) (done * progressSteps / std::max<juce::int64> (totalSamples, 1));
        if (step <= lastStep || step >= progressSteps)
            return;

        lastStep = step;
        if (juce::Time::getMillisecondCounterHiRes() - startMs < progressAfterMs)
            return;

        std::fprintf (stderr, "surla-render: %d %% (%.1f of %.1f s)\n", step * 100 / progressSteps,
                      (double) done / rate, (double) totalSamples / rate);
        std::fflush (stderr);
    }

private:
    juce::int64 totalSamples;
    double rate;
    double startMs;
    int lastStep = 0;
};

/** A --set value within its parameter's range. Clamped because a logarithmic range cannot
    normalise a value below its start.
*/
float clampedValue (const RenderOptions::Setting& setting)
{
    const auto* row = SurlaParam::find (setting.id.toRawUTF8());
    jassert (row != nullptr); // identifiers were checked while parsing
    return juce::jlimit (row->minValue, row->maxValue, setting.value);
}

/** Sets each --set value through its parameter, as a host's automation would. */
void applySettings (SurlaAudioProcessor& processor, const std::vector<RenderOptions::Setting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = processor.apvts.getParameter (setting.id);
        jassert (parameter != nullptr); // identifiers were checked while parsing
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (clampedValue (setting)));
    }
}
} // namespace

namespace OfflineRender
{
juce::Result schedule (const std::vector<juce::MidiMessage>& messages, const RenderOptions::Options& options,
                       Phrase& phrase)
{
    jassert (! messages.empty());
    const auto sampleRate = (double) options.sampleRate;
    const auto lastEventSeconds = messages.back().getTimeStamp();
    if (lastEventSeconds + options.tailSeconds > RenderOptions::maxRenderSeconds)
        return juce::Result::fail (
            "the render would last " + juce::String (lastEventSeconds + options.tailSeconds, 1) +
            " s, more than the limit of " + juce::String ((int) RenderOptions::maxRenderSeconds) + " s");

    phrase.events.clear();
    phrase.events.reserve (messages.size());
    for (const auto& message : messages)
        phrase.events.push_back ({ std::llround (message.getTimeStamp() * sampleRate), message });

    // The last event falls inside the render even with no tail.
    phrase.totalSamples = std::max (std::llround ((lastEventSeconds + options.tailSeconds) * sampleRate),
                                    phrase.events.back().samplePosition + 1);
    return juce::Result::ok();
}

void warnAboutClampedSettings (const std::vector<RenderOptions::Setting>& settings)
{
    for (const auto& setting : settings)
    {
        const auto value = clampedValue (setting);
        if (! juce::exactlyEqual (value, setting.value))
        {
            const auto* row = SurlaParam::find (setting.id.toRawUTF8());
            Messages::printError ("warning: " + setting.id + "=" + juce::String (setting.value) +
                                  " is outside " + juce::String (row->minValue) + " to " +
                                  juce::String (row->maxValue) + "; using " + juce::String (value));
        }
    }
}

void prepare (SurlaAudioProcessor& processor, const RenderOptions::Options& options, std::optional<int> patch,
              const juce::XmlElement* stateDocument)
{
    processor.setRandomSeed (options.seed);

    if (patch)
        SurlaPresets::apply (processor.apvts, *patch);

    // Its own generator, so that a patch drawn from a seed does not depend on --seed.
    if (options.randomSeed)
    {
        juce::Random random (*options.randomSeed);
        SurlaPresets::randomize (processor.apvts, random);
    }

    if (stateDocument != nullptr)
        SurlaState::loadDocument (processor.apvts, *stateDocument);

    applySettings (processor, options.settings);

    const auto sampleRate = (double) options.sampleRate;
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor.prepareToPlay (sampleRate, options.blockSize);

    // The same number of samples whatever the block size, so that the slow modulators stand at the
    // same phase when the render begins.
    const auto preRollSamples = (int) std::llround (preRollSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (PendingWav::numChannels, options.blockSize);
    juce::MidiBuffer noMidi;
    for (int done = 0; done < preRollSamples; done += options.blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), PendingWav::numChannels,
                                        std::min (options.blockSize, preRollSamples - done));
        processor.processBlock (block, noMidi);
    }
}

juce::Result render (SurlaAudioProcessor& processor, const Phrase& phrase,
                     const RenderOptions::Options& options, bool showProgress, PendingWav& output,
                     Levels& levels)
{
    const auto blockSize = options.blockSize;
    const auto sampleRate = (double) options.sampleRate;
    const auto& events = phrase.events;
    const auto totalSamples = phrase.totalSamples;

    juce::AudioBuffer<float> buffer (PendingWav::numChannels, blockSize);
    juce::MidiBuffer midi;
    Progress progress (totalSamples, sampleRate);
    size_t nextEvent = 0;

    for (juce::int64 start = 0; start < totalSamples; start += blockSize)
    {
        if (Interruption::requested())
            return juce::Result::fail ("interrupted");

        const auto numSamples = (int) std::min<juce::int64> (blockSize, totalSamples - start);

        midi.clear();
        for (; nextEvent < events.size() && events[nextEvent].samplePosition < start + numSamples;
             ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].samplePosition - start));

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), PendingWav::numChannels,
                                        numSamples);
        processor.processBlock (block, midi);

        if (! levels.add (block))
            return juce::Result::fail ("the instrument produced a sample that is not a finite number near " +
                                       juce::String ((double) start / sampleRate, 3) + " s");

        if (const auto written = output.write (block); written.failed())
            return written;

        if (showProgress)
            progress.update (start + numSamples);
    }

    return output.commit();
}
} // namespace OfflineRender
