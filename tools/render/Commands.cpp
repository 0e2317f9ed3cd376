// SPDX-License-Identifier: AGPL-3.0-or-later
#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "DemoPhrase.h"
#include "Interruption.h"
#include "Levels.h"
#include "Messages.h"
#include "NewFolders.h"
#include "PendingWav.h"
#include "RenderJob.h"
#include "StateFile.h"
#include "engine/PluginProcessor.h"
#include "offline/MidiInput.h"
#include "offline/OfflineRender.h"
#include "presets/FactoryPresets.h"

namespace
{
constexpr int exitFailure = 1;
// By shell convention this is 128 plus the signal number, and SIGINT is 2.
constexpr int exitInterrupted = 130; // the shell's code for a run ended by Ctrl-C

// Shared ending of both render commands: they return its result directly, so a failure is reported
// once and stops the command.
int exitCodeAfter (const juce::Result& failure)
{
    Messages::printError (failure.getErrorMessage());
    // The interruption flag decides the code, not the message, so any failure that arrives after
    // an interruption request exits with 130.
    return Interruption::requested() ? exitInterrupted : exitFailure;
}

int bitsPerSample (const RenderOptions::Options& options)
{
    return options.floatSamples ? PendingWav::floatBits : PendingWav::integerBits;
}

// Floating-point files keep values beyond full scale as they are.
void warnAboutClipping (const RenderOptions::Options& options, const Levels& levels,
                        const juce::String& prefix)
{
    if (levels.numClipped > 0 && ! options.floatSamples)
        Messages::printError ("warning: " + prefix + juce::String (levels.numClipped) +
                              " sample values beyond full scale were clipped in the file");
}
} // namespace

namespace Commands
{
int listPatches()
{
    // One name per line, in the order that also gives renderBank its file numbers.
    for (const auto& name : SurlaPresets::factoryNames())
        std::printf ("%s\n", name.toRawUTF8());

    return 0;
}

// Reads and checks every input before the output is opened, so a bad MIDI or state file ends the
// command before the destination is involved.
int renderOne (const RenderOptions::Options& options)
{
    std::vector<juce::MidiMessage> messages;
    if (options.mode == RenderOptions::Mode::demo)
        messages = DemoPhrase::events();
    else if (const auto read =
                 MidiInput::readFile (options.midiFile, Messages::describe (options.midiFile), messages);
             read.failed())
        return exitCodeAfter (read);

    // Built before the state file is read, because the reader needs this processor's parameter
    // tree.
    SurlaAudioProcessor processor;

    // Stays null without a state file, and prepare is then given a null pointer. Ownership remains
    // here; prepare only borrows the document.
    std::unique_ptr<juce::XmlElement> stateDocument;
    if (options.stateFile)
        if (const auto read = StateFile::read (*options.stateFile, processor.apvts, stateDocument);
            read.failed())
            return exitCodeAfter (read);

    // Scheduled at the output's sample rate, so totalSamples divided by that rate gives the
    // printed duration: 480000 samples at 48000 Hz are 10 seconds.
    OfflineRender::Phrase phrase;
    if (const auto scheduled =
            OfflineRender::schedule (messages, (double) options.sampleRate, options.tailSeconds, phrase);
        scheduled.failed())
        return exitCodeAfter (scheduled);

    PendingWav output (options.outputFile);
    if (const auto opened = output.open ((double) options.sampleRate, bitsPerSample (options));
        opened.failed())
        return exitCodeAfter (opened);

    RenderJob::warnAboutClampedSettings (options.settings);
    RenderJob::prepare (processor, options, options.patch, stateDocument.get());

    // Passed to render and read only once it has succeeded.
    Levels levels;
    if (const auto rendered = RenderJob::render (processor, phrase, options, true, output, levels);
        rendered.failed())
        return exitCodeAfter (juce::Result::fail (rendered.getErrorMessage() + "; nothing written"));

    warnAboutClipping (options, levels, {});
    std::printf ("peak=%.6f rms=%.6f seconds=%.6f\n", (double) levels.peak, levels.rms(),
                 (double) phrase.totalSamples / (double) options.sampleRate);
    return 0;
}

// Every file is opened (as a hidden temporary) before the first render, so that a destination that
// cannot be written is found before any time is spent.
int renderBank (const RenderOptions::Options& options)
{
    const auto& names = SurlaPresets::factoryNames();
    const auto numPatches = (int) names.size();

    // Scheduled once and shared by all patches, so every file has the same length.
    OfflineRender::Phrase phrase;
    if (const auto scheduled = OfflineRender::schedule (
            DemoPhrase::auditionEvents(), (double) options.sampleRate, options.tailSeconds, phrase);
        scheduled.failed())
        return exitCodeAfter (scheduled);

    const auto& folder = options.bankFolder;
    // Declared before the outputs and therefore destroyed after them on every return.
    NewFolders newFolders;
    if (const auto made = newFolders.make (folder); made.failed())
        return exitCodeAfter (made);

    std::vector<juce::String> fileNames;
    std::vector<std::unique_ptr<PendingWav>> outputs;
    for (int i = 0; i < numPatches; ++i)
    {
        // Numbers start at 1 while patch indices start at 0: index 0 gives "01-", index 9 gives
        // "10-". Two digits keep the files in patch order when sorted by name, up to 99 patches.
        fileNames.push_back (juce::String (i + 1).paddedLeft ('0', 2) + "-" + SurlaPresets::dashedName (i) +
                             ".wav");
        outputs.push_back (std::make_unique<PendingWav> (folder.getChildFile (fileNames.back())));
        if (const auto opened = outputs.back()->open ((double) options.sampleRate, bitsPerSample (options));
            opened.failed())
            return exitCodeAfter (opened);
    }

    // Outside the loop, since the settings are the same for every patch and one warning is enough.
    RenderJob::warnAboutClampedSettings (options.settings);

    // The longest name sets the column width, so the figures line up below each other.
    auto nameWidth = 0;
    for (const auto& name : names)
        nameWidth = std::max (nameWidth, name.length());

    for (int i = 0; i < numPatches; ++i)
    {
        const auto& name = names[(size_t) i];
        // The index doubles as the count of finished files: a failure at index 3 means that 0, 1
        // and 2 are done, hence "3 of" the total.
        const auto failed = [&] (const juce::Result& result)
        {
            return exitCodeAfter (juce::Result::fail (name + ": " + result.getErrorMessage() + "; " +
                                                      juce::String (i) + " of " + juce::String (numPatches) +
                                                      " files written"));
        };

        // Checked between patches, so a request stops the run before another processor is built;
        // exitCodeAfter then returns 130.
        if (Interruption::requested())
            return failed (juce::Result::fail ("interrupted"));

        // A new processor for each patch, so no sounding notes, effect tails or parameter values
        // carry over from the previous one.
        SurlaAudioProcessor processor;
        RenderJob::prepare (processor, options, i, nullptr);

        Levels levels;
        if (const auto rendered =
                RenderJob::render (processor, phrase, options, false, *outputs[(size_t) i], levels);
            rendered.failed())
            return failed (rendered);

        // Reached only after a successful render, so a failure on the first patch returns without
        // this call.
        newFolders.keep();
        warnAboutClipping (options, levels, name + ": ");
        std::printf ("%s peak=%.6f rms=%.6f seconds=%.6f %s\n", name.paddedRight (' ', nameWidth).toRawUTF8(),
                     (double) levels.peak, levels.rms(),
                     (double) phrase.totalSamples / (double) options.sampleRate,
                     Messages::describe (folder.getChildFile (fileNames[(size_t) i])).toRawUTF8());
        // Output to a pipe or file is normally buffered in full; flushing shows each line as soon
        // as its patch is done.
        std::fflush (stdout);
    }

    return 0;
}
} // namespace Commands
