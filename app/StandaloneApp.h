// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "app/ComputerKeyboardInput.h"
#include "app/LaunchRelay.h"
#include "app/MidiInputCheck.h"
#include "app/TerminationSignal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class StandaloneWindow;

/** The desktop application around the plug-in: a StandaloneWindow with one SurlaAudioProcessor
    in the framework's plug-in holder, a single instance, one settings file "Surla.settings" shared
    with the window, automatic enabling of newly seen MIDI inputs (checked every 500 ms), the
    computer keyboard as a MIDI keyboard, and a quit sequence that saves the plug-in state and
    dismisses open dialogs, also when the system asks the process to end. Created by the framework through
    juce_CreateApplication; everything here runs on the message thread. */
class SurlaStandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    SurlaStandaloneApp();
    ~SurlaStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** Where the running copy listens for refused launches: beside the settings file. */
    static juce::String launchPipePath();

private:
    void timerCallback() override;

    // Declaration order is the destruction order in reverse: the window writes its position into
    // the settings while it is deleted, so the settings must outlive it; the keyboard input plays
    // into the window's live MIDI queue, so the window must outlive it.
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
    std::unique_ptr<ComputerKeyboardInput> keyboardInput;
    std::unique_ptr<MidiInputCheck> midiInputCheck;
    std::unique_ptr<LaunchRelay> launchRelay;
    std::unique_ptr<TerminationSignal> terminationSignal;
};
