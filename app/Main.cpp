// SPDX-License-Identifier: AGPL-3.0-or-later
// The `surla` command: answers --help and --version, and refuses to start without a display,
// before the framework's application starts (which would otherwise pass the command line to a
// running copy, or wait for a window that can never open).

#include "app/CommandLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

juce::JUCEApplicationBase* juce_CreateApplication();

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto request = SurlaCommandLine::parse (arguments);
    switch (request.action)
    {
        case SurlaCommandLine::Action::help:
            std::fputs (SurlaCommandLine::helpText().toRawUTF8(), stdout);
            return 0;
        case SurlaCommandLine::Action::version:
            std::printf ("%s\n", SurlaCommandLine::versionText().toRawUTF8());
            return 0;
        case SurlaCommandLine::Action::refuse:
            std::fprintf (stderr, "%s\n", request.message.toRawUTF8());
            return 2;
        case SurlaCommandLine::Action::run:
            break;
    }

    // Set before the display is first asked for, so that the framework's window system sets
    // itself up as it does for the application.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;

    juce::ScopedJuceInitialiser_GUI gui;
    if (const auto why = SurlaCommandLine::missingDisplay(); why.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", why.toRawUTF8());
        return 1;
    }

    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
