// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/StandaloneApp.h"

#include "app/SettingsOptions.h"
#include "app/StandaloneWindow.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
constexpr int midiCheckPeriodMs = 500;
constexpr int quitRetryDelayMs = 100;
const juce::Colour windowBackground { 0xfff1efea };

/** Deletes the dialogs still open. A quit by the window's close button or by an interrupt does not
    wait for them to be dismissed, and the audio settings dialog works on the window's device
    manager: left to the framework's own clean-up, which comes after the window is gone, it would
    reach into the deleted device manager. The dialogs this application opens (through the
    framework's dialog launcher) belong to the modal manager, which lets go of a deleted one. */
void deleteOpenDialogs()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = modal.getNumModalComponents(); --i >= 0;)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (modal.getModalComponent (i)))
            delete dialog;
}
} // namespace

SurlaStandaloneApp::SurlaStandaloneApp() = default;
SurlaStandaloneApp::~SurlaStandaloneApp() = default;

const juce::String SurlaStandaloneApp::getApplicationName()
{
    return "Surla";
}
const juce::String SurlaStandaloneApp::getApplicationVersion()
{
    return JucePlugin_VersionString;
}
bool SurlaStandaloneApp::moreThanOneInstanceAllowed()
{
    return false;
}

juce::String SurlaStandaloneApp::launchPipePath()
{
    // Beside the settings file, in the user's own folder: only the user who runs the application
    // can write to the pipe (a pipe under /tmp would take launch messages from anyone).
    return SurlaSettings::options().getDefaultFile().getSiblingFile ("launch").getFullPathName();
}

void SurlaStandaloneApp::initialise (const juce::String&)
{
    appProperties.setStorageParameters (SurlaSettings::options());
    auto* settings = appProperties.getUserSettings();

    midiInputCheck = std::make_unique<MidiInputCheck>();
    midiInputCheck->restore (*settings);

    // The window creates the processor, restores the device setup and plug-in state from the
    // shared settings and starts audio inside its constructor.
    // An earlier window goes first, so that two holders never hold the devices at once.
    keyboardInput.reset();
    mainWindow.reset();
    mainWindow = std::make_unique<StandaloneWindow> (getApplicationName(), windowBackground, *settings);
    keyboardInput = std::make_unique<ComputerKeyboardInput> (*mainWindow, mainWindow->getLiveMidi());

    // Inputs present at start-up are enabled before the window shows.
    timerCallback();
    startTimer (midiCheckPeriodMs);
    mainWindow->show();

    if (LaunchRelay::needed)
        launchRelay = std::make_unique<LaunchRelay> (launchPipePath());

    terminationSignal = std::make_unique<TerminationSignal> ([this] { systemRequestedQuit(); });
}

void SurlaStandaloneApp::shutdown()
{
    // A launch refused because another copy runs ends here without having started. Where the
    // framework cannot tell the running copy, the relay does, in the framework's own words.
    if (isInitialising())
    {
        if (LaunchRelay::needed)
            LaunchRelay::send (launchPipePath(), getApplicationName() + "/" + getCommandLineParameters());
        return;
    }

    launchRelay = nullptr;
    stopTimer();

    // A quit that never passed through systemRequestedQuit (an interrupt from the terminal) still
    // keeps the sound the user left.
    if (mainWindow != nullptr)
        mainWindow->getPluginHolder().savePluginState();

    // The notes the computer keyboard holds end with it.
    keyboardInput = nullptr;
    deleteOpenDialogs();

    // Deleting the window stores its position, stops audio and deletes the processor.
    mainWindow = nullptr;
    appProperties.saveIfNeeded();

    // Held until here, so that a request to end the process during shut-down lets it finish.
    terminationSignal = nullptr;
}

void SurlaStandaloneApp::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->toFront (true);
}

void SurlaStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->getPluginHolder().savePluginState();

    // Dismissed dialogs and menus finish on later messages; the quit is tried again shortly.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (quitRetryDelayMs,
                                     []
                                     {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit();
                                     });
        return;
    }

    quit();
}

void SurlaStandaloneApp::timerCallback()
{
    if (mainWindow == nullptr || midiInputCheck == nullptr)
        return;

    auto& deviceManager = mainWindow->getDeviceManager();
    midiInputCheck->check (*appProperties.getUserSettings(), [&deviceManager] (const juce::String& identifier)
                           { deviceManager.setMidiInputDeviceEnabled (identifier, true); });
}

// The framework's standalone entry point creates the application through this hook.
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new SurlaStandaloneApp();
}
