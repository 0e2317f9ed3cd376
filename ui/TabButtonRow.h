// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/FlowTabButton.h"

/** The row of page tabs above the editor's pages: tabs laid out left to right at their preferred
    widths, a light base rule, and an ink underline under the selected tab. Message thread.
*/
class TabButtonRow : public juce::Component
{
public:
    /** Appends a tab; the first tab added starts selected. */
    void addTab (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Called with the clicked tab's index, also when it was already selected. */
    std::function<void (int)> onTabChanged;
    juce::OwnedArray<FlowTabButton> buttons;

private:
    void select (int index);
};
