// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/StandaloneWindow.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "engine/PluginProcessor.h"

namespace
{
// The Options menu's items.
enum MenuItem
{
    // Numbering starts at 1 because a popup menu reports 0 when it is dismissed without a choice,
    // and that 0 must match no item.
    audioSettings = 1,
    saveState,
    loadState,
    defaultState
};

// Where the window was, in the settings; the framework's window kept it under the same names.
const char* const windowXKey = "windowX";
const char* const windowYKey = "windowY";
} // namespace

// The holder is built first, since it creates the plug-in and the device manager that the later
// steps use. The place is computed last, because it depends on the size the window takes from the
// editor.
StandaloneWindow::StandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet& settings)
    : juce::DocumentWindow (title, background, minimiseButton | closeButton, false)
{
    // The holder's own opening of every MIDI device stays off: the application's known-inputs rule
    // takes its place.
    pluginHolder = std::make_unique<juce::StandalonePluginHolder> (
        &settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);

    // The MIDI inputs play through the live queue, not through the holder's player.
    attachLiveMidi();
    auto& devices = pluginHolder->deviceManager;
    // The empty identifier stands for every enabled input. The holder registers its player that
    // way too; if it stayed registered, each message would reach the plug-in twice, once through
    // the player and once through the live queue.
    devices.removeMidiInputDeviceCallback ({}, &pluginHolder->player);
    devices.addMidiInputDeviceCallback ({}, &liveMidiInput);

    setTitleBarButtonsRequired (minimiseButton | closeButton, false);
    Component::addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    // The editor has one size; so has the window.
    setResizable (false, false);
    showEditor();
    setBounds (placeFromSettings());
}

StandaloneWindow::~StandaloneWindow()
{
    // The device manager keeps a plain pointer to liveMidiInput, so it is withdrawn while both
    // still exist.
    pluginHolder->deviceManager.removeMidiInputDeviceCallback ({}, &liveMidiInput);

    if (auto* settings = pluginHolder->settings.get())
    {
        settings->setValue (windowXKey, getX());
        settings->setValue (windowYKey, getY());
    }

    // Audio stops before anything it uses is deleted. The editor goes before the holder because
    // deleteEditor() still needs the processor; left to the base class, the editor would be
    // deleted after its plug-in.
    pluginHolder->stopPlaying();
    deleteEditor();
    pluginHolder = nullptr;
}

void StandaloneWindow::show()
{
    addToDesktop();
    setVisible (true);
}

juce::AudioDeviceManager& StandaloneWindow::getDeviceManager() noexcept
{
    return pluginHolder->deviceManager;
}

void StandaloneWindow::closeButtonPressed()
{
    // The state is saved while the plug-in still exists. quit() only asks the message loop to end,
    // so the window is not deleted inside its own callback.
    pluginHolder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::resized()
{
    DocumentWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void StandaloneWindow::buttonClicked (juce::Button*)
{
    juce::PopupMenu menu;
    menu.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (saveState, TRANS ("Save current state..."));
    menu.addItem (loadState, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (defaultState, TRANS ("Reset to default state"));

    // The menu returns at once and answers later, when the window may already be gone; the
    // SafePointer is then null and the choice is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [window = SafePointer<StandaloneWindow> (this)] (int result)
                        {
                            if (window != nullptr)
                                window->handleMenuResult (result);
                        });
}

void StandaloneWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case audioSettings:
            pluginHolder->showAudioSettingsDialog();
            break;
        case saveState:
            pluginHolder->askUserToSaveState();
            break;
        case loadState:
            pluginHolder->askUserToLoadState();
            break;
        case defaultState:
            resetToDefaultState();
            break;
        default:
            break;
    }
}

// Replaces the plug-in with a new one instead of setting parameters back. Playing stops and the
// editor is deleted first, since both refer to the old processor; the stored state is removed as
// well, so that the old sound is not restored from the settings.
void StandaloneWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    deleteEditor();
    pluginHolder->deletePlugin();

    if (auto* settings = pluginHolder->settings.get())
        settings->removeValue ("filterState");

    pluginHolder->createPlugin();
    // The queue was given to the deleted processor, so the new one needs it again, before playing
    // restarts.
    attachLiveMidi();
    showEditor();
    pluginHolder->startPlaying();
}

// Any earlier editor must be deleted first, because createEditorIfNeeded() hands back one that is
// still active. The window owns the result.
void StandaloneWindow::showEditor()
{
    auto& processor = *pluginHolder->processor;
    auto* editor = processor.hasEditor() ? processor.createEditorIfNeeded()
                                         : new juce::GenericAudioProcessorEditor (processor);
    setContentOwned (editor, true);
}

void StandaloneWindow::attachLiveMidi()
{
    if (auto* processor = dynamic_cast<SurlaAudioProcessor*> (pluginHolder->processor.get()))
        processor->setLiveMidi (&liveMidi);
}

void StandaloneWindow::deleteEditor()
{
    // The processor lets go of its editor before the editor is deleted, as the editor expects.
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        pluginHolder->processor->editorBeingDeleted (editor);

    clearContentComponent();
}

juce::Rectangle<int> StandaloneWindow::placeFromSettings() const
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Without a display there is no area to fit into or centre on, and the display lookups below
    // would have nothing to return.
    if (displays.displays.isEmpty())
        return { width, height };

    if (auto* settings = pluginHolder->settings.get())
    {
        constexpr int unset = -100;
        const auto x = settings->getIntValue (windowXKey, unset);
        const auto y = settings->getIntValue (windowYKey, unset);
        if (x != unset && y != unset)
        {
            // The display that best matches the old rectangle is used, so a window from a screen
            // since removed comes back into view. With an area from 0 to 1920 and a width of 800,
            // a stored x of 1500 becomes 1120. The inner jmax keeps the limits in order when the
            // window is larger than the area, which then opens at its left or top edge.
            const auto area = displays.getDisplayForRect ({ x, y, width, height })->userArea;
            return { juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), x),
                     juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), y), width, height };
        }
    }

    return juce::Rectangle<int> (width, height).withCentre (displays.getPrimaryDisplay()->userArea.getCentre());
}
