// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ParamRow.h"
#include "ui/SectionLabel.h"

/** One parameter tab of the editor: the rows of the parameter table whose page is this tab, in
    table order, under the table's section headings (all but "Oscillator"). It sets its own height
    from its content when the editor gives it a width; the editor's viewport scrolls it.
    Message thread.
*/
class ParamTabPage : public juce::Component
{
public:
    /** Builds the page of tab `tabNumber` (0 Oscillators, 1 Filter, 2 Envelope, 3 Master); a tab
        that no row names gives an empty page.
    */
    ParamTabPage (juce::AudioProcessorValueTreeState& state, int tabNumber);

    /** Stacks headings and rows down the page's width, then sets the page's height to fit. */
    void resized() override;

private:
    struct Item
    {
        bool isHeading;
        SectionLabel* label; // set for a heading
        ParamRow* row;       // set for a row
    };

    std::vector<Item> items; // top to bottom
    juce::OwnedArray<SectionLabel> labels;
    juce::OwnedArray<ParamRow> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamTabPage)
};
