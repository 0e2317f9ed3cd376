// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace test
{
/** A mouse event for `component` at `position` in its own coordinates, with `buttons` held (for a
    release, the buttons let go, as the framework reports them), the `clicks`-th in a row. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys buttons, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             buttons,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             clicks,
             false };
}

/** A press on a component, a drag when the pointer moves before it is let go, and the release. */
struct Gesture
{
    const char* name;
    int buttons;                  // juce::ModifierKeys flags of the mouse buttons held
    juce::Point<float> pressAt;   // as fractions of the component's width and height
    juce::Point<float> releaseAt; // likewise
    bool isClick;                 // whether a button should act on it
};

/** Presses and releases that a player makes on a button, and which of them are clicks. */
inline const std::vector<Gesture>& buttonGestures()
{
    using M = juce::ModifierKeys;
    static const std::vector<Gesture> gestures {
        { "left click", M::leftButtonModifier, { 0.5f, 0.5f }, { 0.5f, 0.5f }, true },
        { "left click in the far corner", M::leftButtonModifier, { 0.98f, 0.98f }, { 0.98f, 0.98f }, true },
        { "left press dragged off and let go far away",
          M::leftButtonModifier,
          { 0.5f, 0.5f },
          { 3.0f, -2.0f },
          false },
        { "left press let go just past the right edge",
          M::leftButtonModifier,
          { 0.9f, 0.5f },
          { 1.02f, 0.5f },
          false },
        { "right click", M::rightButtonModifier, { 0.5f, 0.5f }, { 0.5f, 0.5f }, false },
        { "middle click", M::middleButtonModifier, { 0.5f, 0.5f }, { 0.5f, 0.5f }, false },
        { "left and right together",
          M::leftButtonModifier | M::rightButtonModifier,
          { 0.5f, 0.5f },
          { 0.5f, 0.5f },
          false },
    };
    return gestures;
}

/** Delivers the gesture as the framework does: press, drag, then the release to the component
    that was pressed, wherever the pointer is. */
inline void perform (juce::Component& component, const Gesture& gesture)
{
    const auto size = component.getLocalBounds().toFloat();
    const auto at = [&size] (juce::Point<float> fraction) {
        return juce::Point<float> { fraction.x * size.getWidth(), fraction.y * size.getHeight() };
    };
    const auto pressAt = at (gesture.pressAt);
    const auto releaseAt = at (gesture.releaseAt);
    const juce::ModifierKeys buttons (gesture.buttons);
    component.mouseDown (mouseEvent (component, pressAt, buttons));
    if (releaseAt != pressAt)
        component.mouseDrag (mouseEvent (component, releaseAt, buttons));
    component.mouseUp (mouseEvent (component, releaseAt, buttons));
}
} // namespace test
