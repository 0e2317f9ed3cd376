// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/PluginProcessor.h"
#include "ui/SectionLabel.h"

/** The editor's fifth tab: the factory patches as plain buttons in four named groups, one heading
    and one row of buttons per group. A left-button click (or the keyboard) writes that patch into
    the parameters; the page keeps no selection. Message thread.
*/
class PatchesPage : public juce::Component
{
public:
    /** A heading of the page and the factory patch indices of its buttons, left to right. */
    struct PresetGroup
    {
        const char* name;
        std::vector<int> indices;
    };

    /** The four groups in display order; every factory patch is in exactly one. */
    static const std::vector<PresetGroup> kGroups;

    explicit PatchesPage (SurlaAudioProcessor& processor);

    /** Places each heading over its row of buttons, then sets the page's height to fit. */
    void resized() override;

private:
    SurlaAudioProcessor& processor;
    juce::OwnedArray<juce::TextButton> buttons; // group after group, in display order
    juce::OwnedArray<SectionLabel> labels;      // one per group

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchesPage)
};
