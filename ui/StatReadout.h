// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A status-strip readout: a dim label on the left and, when not empty, a value on the right.
    The editor's timer writes `value`. Message thread.
*/
class StatReadout : public juce::Component
{
public:
    StatReadout (juce::String labelText, juce::String valueText);

    void paint (juce::Graphics& g) override;

    juce::String label;
    juce::String value;
};
