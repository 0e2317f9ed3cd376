// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** What the `surla` command does with its arguments before the application starts: --help and
    --version answer and end there, without a display, audio device, settings file or a word to a
    running copy; anything else it does not know ends the launch with a message. Used by the
    application's main() alone, on the main thread. */
namespace SurlaCommandLine
{
enum class Action
{
    run,     ///< no arguments: start the application
    help,    ///< --help or -h: print helpText() and end
    version, ///< --version: print versionText() and end
    refuse   ///< an argument the command does not take: print the message and end
};

struct Request
{
    Action action = Action::run;
    juce::String message; ///< for Action::refuse, why
};

/** Reads the arguments after the program's name. */
Request parse (const juce::StringArray& arguments);

/** The text of --help, which the manual page surla(1) is made from. */
juce::String helpText();

/** "surla VERSION", the one line of --version. */
juce::String versionText();

/** Why the window cannot be opened: no X display named, or the one named does not answer. Empty
    when the display answers, which the framework's window system has then opened for the
    application. Call after the framework's GUI support is set up; writes nothing. */
juce::String missingDisplay();
} // namespace SurlaCommandLine
