// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The two-line description under the product lettering. Message thread; no fields. */
class SidebarBlurb : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
};
