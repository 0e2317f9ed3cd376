// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

/** One tab of the editor's tab row: its name in tracked upper-case lettering, ink when selected and
    light grey when not. A left-button click released over it selects it; no hover look. Message
    thread.
*/
class FlowTabButton : public juce::Component
{
public:
    /** The width the tab asks for: its lettering plus the tracking plus a small margin. */
    int preferredWidth() const;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onClick;
    juce::String text;
    bool selected = false;
};
