// SPDX-License-Identifier: AGPL-3.0-or-later
#include "RenderJob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Interruption.h"
#include "Messages.h"
#include "params/ParamLayout.h"
#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"
#include "presets/PluginState.h"

namespace
{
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
        // With 480000 samples in total, 120000 done gives 1200000 / 480000 = 2, printed as 20 %.
        // The floor of 1 keeps an empty render from dividing by zero.
        const auto step = (int) (done * progressSteps / std::max<juce::int64> (totalSamples, 1));
        // Step 0 never prints, as lastStep starts there, and neither does step 10, the end.
        if (step <= lastStep || step >= progressSteps)
            return;

        // Stored before the time check, so tenths passed in the first second are dropped instead
        // of printed late.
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

/** A --set value within its parameter's range. */
float clampedValue (const RenderOptions::Setting& setting)
{
    const auto* row = SurlaParam::find (setting.id.toRawUTF8());
    jassert (row != nullptr); // identifiers were checked while parsing
    // Used for the warning alone: prepare() passes the unclamped value to
    // SurlaParam::setPlainValue().
    return juce::jlimit (row->minValue, row->maxValue, setting.value);
}
} // namespace

namespace RenderJob
{
void warnAboutClampedSettings (const std::vector<RenderOptions::Setting>& settings)
{
    for (const auto& setting : settings)
    {
        const auto value = clampedValue (setting);
        // jlimit returns a value inside the range unchanged, so any difference means it was
        // clamped. With a range of 0 to 1, 1.5 becomes 1 and warns, while 1 itself does not.
        if (! juce::exactlyEqual (value, setting.value))
        {
            const auto* row = SurlaParam::find (setting.id.toRawUTF8());
            Messages::printError ("warning: " + setting.id + "=" + juce::String (setting.value) +
                                  " is outside " + juce::String (row->minValue) + " to " +
                                  juce::String (row->maxValue) + "; using " + juce::String (value));
        }
    }
}

// Layers the sound onto the one parameter state, each source over the one before: patch, random
// draw, state document, then the --set values, so a --set value wins over the rest. An empty
// patch, no random seed or a null document skips its layer.
void prepare (SurlaAudioProcessor& processor, const RenderOptions::Options& options, std::optional<int> patch,
              const juce::XmlElement* stateDocument)
{
    if (patch)
        SurlaPresets::apply (processor.apvts, *patch);

    if (options.randomSeed)
        OfflineRender::drawRandomPatch (processor.apvts, *options.randomSeed);

    if (stateDocument != nullptr)
        SurlaState::loadDocument (processor.apvts, *stateDocument);

    // Each through its parameter, as a host's automation would; identifiers were checked while
    // parsing.
    for (const auto& setting : options.settings)
        SurlaParam::setPlainValue (processor.apvts, setting.id, setting.value);

    processor.setExactOutput (options.exact);
    OfflineRender::readyToPlay (processor, options.seed, options.sampleRate, options.blockSize);
}

// Pulls blocks from the player until it is finished, measuring each and then writing it. Every
// early return skips commit(), so the destination keeps whatever it held.
juce::Result render (SurlaAudioProcessor& processor, const OfflineRender::Phrase& phrase,
                     const RenderOptions::Options& options, bool showProgress, PendingWav& output,
                     Levels& levels)
{
    const auto sampleRate = (double) options.sampleRate;
    OfflineRender::PhrasePlayer player (processor, phrase, options.blockSize);
    Progress progress (phrase.totalSamples, sampleRate);

    while (! player.isFinished())
    {
        if (Interruption::requested())
            return juce::Result::fail ("interrupted");

        // Read before renderNext() moves it on, so that the message names the block's start: 96000
        // at 48000 Hz reads 2.000 s.
        const auto start = player.getPosition();
        const auto block = player.renderNext();

        // Measured before the write, so a block with a NaN or infinity never reaches the file.
        if (! levels.add (block))
            return juce::Result::fail ("the instrument produced a sample that is not a finite number near " +
                                       juce::String ((double) start / sampleRate, 3) + " s");

        if (const auto written = output.write (block); written.failed())
            return written;

        if (showProgress)
            progress.update (player.getPosition());
    }

    return output.commit();
}
} // namespace RenderJob
