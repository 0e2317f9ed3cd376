// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An upper-case heading of a parameter page or of the patches page. The page that owns it
    places it; its letters sit centred in its box less 9 pixels at the bottom. Message thread.
*/
class SectionLabel : public juce::Component
{
public:
    /** Stores the heading in upper case. */
    explicit SectionLabel (const juce::String& heading);

    void paint (juce::Graphics& g) override;

    juce::String text;
    float tracking = 0.1f; // extra space between letters, a fraction of the font height

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionLabel)
};
