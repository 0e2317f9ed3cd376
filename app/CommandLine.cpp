// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/CommandLine.h"

#include "app/SettingsOptions.h"

// The framework's X window system, to ask for the display as the application will, without the
// desktop's set-up (which asks the desktop settings service for its theme and writes its cache).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
/** The settings file as the user writes its place: below "~" when it is in the home folder. */
juce::String settingsFileForReaders()
{
    const auto file = SurlaSettings::options().getDefaultFile();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return file.isAChildOf (home) ? "~/" + file.getRelativePathFrom (home) : file.getFullPathName();
}
} // namespace

namespace SurlaCommandLine
{
Request parse (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        if (argument == "--help" || argument == "-h")
            return { Action::help, {} };
        if (argument == "--version")
            return { Action::version, {} };
    }

    if (! arguments.isEmpty())
        return { Action::refuse, "surla: unknown argument '" + arguments[0] + "' (see surla --help)" };

    return {};
}

juce::String helpText()
{
    juce::String text;
    text << "Usage: surla [--help | --version]\n"
         << "\n"
         << "Surla is an eight-voice polyphonic synthesizer. This command opens its window on the X\n"
         << "display; it plays through ALSA or a running JACK server, chosen under Options >\n"
         << "Audio/MIDI Settings... in the window's title bar, and enables each MIDI input the first\n"
         << "time it sees one. Only one copy runs at a time: a second launch brings the running window\n"
         << "to the front. Closing the window, Ctrl+C and SIGTERM all quit and keep the last sound.\n"
         << "Without an X display (DISPLAY unset, or its server not answering) it prints why and ends\n"
         << "with status 1; surla-render plays MIDI files through the instrument without one.\n"
         << "\n"
         << "  -h, --help        show this text and end\n"
         << "      --version     show the version and end\n"
         << "\n"
         << "Settings: the audio and MIDI setup, the window's place and the last sound are kept in\n"
         << settingsFileForReaders() << ".\n"
         << "\n"
         << "Computer keyboard: with no MIDI keyboard at hand, play from the computer keyboard while\n"
         << "the window has the focus. A S D F G H J K L ; are the white keys from middle C up,\n"
         << "W E T Y U O P the black keys between them; Z and X move them an octave down or up, C and\n"
         << "V step the velocity down or up. The README's section \"Playing from the computer\n"
         << "keyboard\" tells the whole of it.\n";
    return text;
}

juce::String versionText()
{
    return juce::String ("surla ") + JucePlugin_VersionString;
}

juce::String missingDisplay()
{
    // The framework would take an empty DISPLAY for ":0.0", which may be someone else's screen.
    const auto* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return std::getenv ("WAYLAND_DISPLAY") != nullptr
                   ? "surla: no X display: DISPLAY is not set, and the window needs X (Xwayland on a Wayland desktop)"
                   : "surla: no X display: DISPLAY is not set, and the window needs one";

    if (! juce::XWindowSystem::getInstance()->isX11Available())
        return "surla: cannot open the X display '" + juce::String (name) + "'";

    return {};
}
} // namespace SurlaCommandLine
