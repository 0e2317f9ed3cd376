// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/ComputerKeyboardInput.h"

namespace
{
// While keys are held the window and the keys are looked at this often: a menu can open over the
// window without the focus moving, and the key releases it then takes would leave notes sounding.
constexpr int watchPeriodMs = 50;

// While a key found up waits out the keyboard's release grace, it is looked at this often.
constexpr int releaseCheckPeriodMs = 10;

// How long an octave or velocity change stays in the title.
constexpr double settingsShownMs = 2000.0;

bool isKeyDown (int keyCode)
{
    return juce::KeyPress::isKeyCurrentlyDown (keyCode);
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

ComputerKeyboardInput::ComputerKeyboardInput (juce::DocumentWindow& windowToUse, LiveMidiQueue& liveMidi)
    : window (windowToUse)
    , title (windowToUse.getName())
    , keyboard ([&liveMidi] (const juce::MidiMessage& message) { liveMidi.push (message, liveMidi.nowMs()); })
{
    window.addKeyListener (this);
    window.addComponentListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ComputerKeyboardInput::~ComputerKeyboardInput()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    window.removeComponentListener (this);
    window.removeKeyListener (this);
    keyboard.releaseAll();
    if (showingSettings)
        window.setName (title);
}

bool ComputerKeyboardInput::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (! windowHasTheKeys())
        return false;

    const auto use = keyboard.keyPressed (key, nowMs());
    if (use == ComputerKeyboard::Use::setting)
        showSettings();
    updateTimer();
    return use != ComputerKeyboard::Use::none;
}

bool ComputerKeyboardInput::keyStateChanged (bool, juce::Component*)
{
    keyboard.releaseKeysNotDown (isKeyDown, nowMs());
    updateTimer();
    return false;
}

void ComputerKeyboardInput::globalFocusChanged (juce::Component*)
{
    releaseIfTheWindowLostTheKeys();
}

void ComputerKeyboardInput::componentVisibilityChanged (juce::Component&)
{
    releaseIfTheWindowLostTheKeys();
}

void ComputerKeyboardInput::timerCallback()
{
    const auto now = nowMs();
    if (showingSettings && now >= titleRestoreTimeMs)
    {
        window.setName (title);
        showingSettings = false;
    }

    // A tick that comes late, after the message thread was kept busy, may be handled before the
    // key events that waited with it (an auto-repeat's press among them): the keys are looked at
    // on the next tick instead, once those events are in. Never two ticks running, so that notes
    // still end while the thread stays busy.
    const auto skip = now - lastTickMs > 2.0 * getTimerInterval() && ! skippedLastTick;
    skippedLastTick = skip;
    lastTickMs = now;
    if (! skip)
        keyboard.releaseKeysNotDown (isKeyDown, now);
    releaseIfTheWindowLostTheKeys();
}

bool ComputerKeyboardInput::windowHasTheKeys() const
{
    return window.isShowing() && window.isActiveWindow() &&
           ! window.isCurrentlyBlockedByAnotherModalComponent();
}

void ComputerKeyboardInput::releaseIfTheWindowLostTheKeys()
{
    if (keyboard.isHoldingKeys() && ! windowHasTheKeys())
        keyboard.releaseAll();
    updateTimer();
}

void ComputerKeyboardInput::showSettings()
{
    window.setName (title + " - " + keyboard.describe());
    showingSettings = true;
    titleRestoreTimeMs = nowMs() + settingsShownMs;
}

void ComputerKeyboardInput::updateTimer()
{
    const auto periodMs = keyboard.isReleasePending()                   ? releaseCheckPeriodMs
                          : keyboard.isHoldingKeys() || showingSettings ? watchPeriodMs
                                                                        : 0;
    if (periodMs == 0)
    {
        stopTimer();
    }
    else if (getTimerInterval() != periodMs)
    {
        lastTickMs = nowMs();
        startTimer (periodMs);
    }
}
