// SPDX-License-Identifier: AGPL-3.0-or-later
// surla-render: plays a MIDI file (or a built-in phrase) through the instrument offline and writes a
// 24-bit (or 32-bit floating-point) stereo WAV file, or renders the whole factory bank into a folder.
// This file reads the command line and hands it to one of the commands; everything runs on the main
// thread.

#include <cstdio>

#include <juce_events/juce_events.h>

#include "Commands.h"
#include "Interruption.h"
#include "Messages.h"
#include "RenderOptions.h"

namespace
{
constexpr int exitBadCommand = 2;

/** Checks that the command's files do not collide; the files themselves are checked when read. */
juce::Result checkFiles (const RenderOptions::Options& options)
{
    using RenderOptions::Mode;

    if (options.mode == Mode::midiFile && options.outputFile == options.midiFile)
        return juce::Result::fail ("--out would overwrite the MIDI file " +
                                   Messages::describe (options.midiFile));

    if (options.stateFile && options.outputFile == *options.stateFile)
        return juce::Result::fail ("--out would overwrite the state file " +
                                   Messages::describe (*options.stateFile));

    return juce::Result::ok();
}

int run (const juce::StringArray& args)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::fputs (RenderOptions::usage().toRawUTF8(), stdout);
        return 0;
    }

    if (args.contains ("--version"))
    {
        std::puts ("surla-render " SURLA_VERSION);
        return 0;
    }

    RenderOptions::Options options;
    auto checked = RenderOptions::parse (args, options);
    if (checked.wasOk())
        checked = checkFiles (options);

    if (checked.failed())
    {
        Messages::printError (checked.getErrorMessage());
        return exitBadCommand;
    }

    switch (options.mode)
    {
        case RenderOptions::Mode::listPatches:
            return Commands::listPatches();
        case RenderOptions::Mode::bank:
            return Commands::renderBank (options);
        case RenderOptions::Mode::midiFile:
        case RenderOptions::Mode::demo:
            break;
    }

    return Commands::renderOne (options);
}
} // namespace

int main (int argc, char* argv[])
{
    // The parameter state runs a timer, which needs a message manager even though no loop runs.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    Interruption::listen();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
