// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What counts as a click for the editor's own buttons. The framework delivers a release to the
    component that was pressed, whichever button was used and wherever the pointer went since;
    only a left-button click let go over the button acts, as with any button a player knows.
    Message thread.
*/
namespace SurlaMouse
{
/** The left button alone: no other button held with it and no pop-up menu gesture. For a
    release, the modifiers say which buttons were down just before it. */
inline bool isLeftButtonAlone (juce::ModifierKeys mods)
{
    return mods.isLeftButtonDown() && ! mods.isRightButtonDown() && ! mods.isMiddleButtonDown() &&
           ! mods.isPopupMenu();
}

/** A release that completes a click on `button`: the left button alone, let go inside it. */
inline bool completesClick (juce::Component& button, const juce::MouseEvent& release)
{
    return isLeftButtonAlone (release.mods) &&
           button.getLocalBounds().toFloat().contains (release.getEventRelativeTo (&button).position);
}
} // namespace SurlaMouse
