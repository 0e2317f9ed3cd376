// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The status strip's output activity: three rows of small squares, one column per 8.25 pixels of
    width, lit from the left with the output peak. The editor's timer writes `level`. Message thread.
*/
class ActivityBar : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

    float level = 0.0f; // output peak, 0 to 1; from 1/2.2 up every column is lit
};
