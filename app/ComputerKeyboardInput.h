// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "app/ComputerKeyboard.h"
#include "engine/LiveMidiQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** Plays the standalone application from the computer keyboard: the keys that reach the window
    and that nothing inside it took go to a ComputerKeyboard, whose notes enter the standalone's
    live MIDI queue as a hardware input's do.

    Keys are the instrument's only while the window is showing, active and not blocked by a modal
    dialog or menu: dialogs, menus and text fields keep the keys they get. When the window stops
    being so (another window takes the focus, a dialog or menu opens, the window is minimised)
    every note the keyboard started ends, as it does when this object is deleted (the window
    closes). An octave or velocity change shows for a moment in the window's title.

    Owned by SurlaStandaloneApp, which deletes it before the window; message thread only. */
class ComputerKeyboardInput : private juce::KeyListener,
                              private juce::FocusChangeListener,
                              private juce::ComponentListener,
                              private juce::Timer
{
public:
    ComputerKeyboardInput (juce::DocumentWindow& window, LiveMidiQueue& liveMidi);
    ~ComputerKeyboardInput() override;

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* originator) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originator) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void componentVisibilityChanged (juce::Component& component) override;
    void timerCallback() override;

    bool windowHasTheKeys() const;
    void releaseIfTheWindowLostTheKeys();
    void showSettings();
    void updateTimer();

    juce::DocumentWindow& window;
    const juce::String title;
    ComputerKeyboard keyboard;
    double titleRestoreTimeMs = 0.0;
    double lastTickMs = 0.0;
    bool skippedLastTick = false;
    bool showingSettings = false;
};
