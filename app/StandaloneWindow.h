// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "engine/LiveMidiQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class StandalonePluginHolder;
}

/** The application's window: a title bar with an Options menu (audio and MIDI settings, saving and
    loading a state, the default state), a minimise and a close button, around the plug-in's
    editor. The plug-in, its audio device and the saving of its state belong to the framework's
    StandalonePluginHolder, which the window owns.

    The window is whole before the system first sees it: its content, size and place are settled
    while it is off the desktop, and show() then puts it there and maps it once. The framework's
    own standalone window cannot do this: it goes on the desktop in its constructor, and the
    framework maps a window that is on the desktop each time its size limits or resizability are
    set, which that constructor does three times; a window manager then showed a frame of 1 x 1 or
    128 x 128, and placed the window by that size, before the editor's frame came.

    Where the window was is kept in the settings ("windowX", "windowY") when it is deleted, and the
    next window opens there, within the screen's free area; the first opens in the middle of the
    main display.

    Live MIDI (every enabled input, and whatever plays into getLiveMidi()) reaches the plug-in
    through a LiveMidiQueue instead of the holder's collector, which drops the first messages of a
    late block: a note-off lost that way left its note sounding. Owned by SurlaStandaloneApp;
    message thread only. */
class StandaloneWindow : public juce::DocumentWindow, private juce::Button::Listener
{
public:
    /** Creates the plug-in, restores the device setup and the plug-in's state from settings, starts
        audio and lays the window out, off the desktop. settings must outlive the window. */
    StandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet& settings);
    ~StandaloneWindow() override;

    /** Puts the window on the desktop and shows it, at its final size and place. */
    void show();

    juce::StandalonePluginHolder& getPluginHolder() noexcept { return *pluginHolder; }
    juce::AudioDeviceManager& getDeviceManager() noexcept;

    /** What the plug-in plays in its next audio block, from any thread; it outlives the plug-in. */
    LiveMidiQueue& getLiveMidi() noexcept { return liveMidi; }

    void closeButtonPressed() override;
    void resized() override;

private:
    void buttonClicked (juce::Button*) override;
    void handleMenuResult (int result);
    void resetToDefaultState();

    /** The plug-in's editor becomes the window's content, and the window takes its size. */
    void showEditor();
    void deleteEditor();

    /** The holder's current plug-in takes the live MIDI. */
    void attachLiveMidi();

    juce::Rectangle<int> placeFromSettings() const;

    /** Every enabled MIDI input's messages, into the live queue. */
    struct LiveMidiInput final : juce::MidiInputCallback
    {
        explicit LiveMidiInput (LiveMidiQueue& queueToUse)
            : queue (queueToUse)
        {
        }
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            queue.push (message, queue.nowMs());
        }
        LiveMidiQueue& queue;
    };

    // Declared before the holder, so that they outlive its plug-in and audio device.
    LiveMidiQueue liveMidi;
    LiveMidiInput liveMidiInput { liveMidi };
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    juce::TextButton optionsButton { "Options" };

    JUCE_DECLARE_NON_COPYABLE (StandaloneWindow)
};
