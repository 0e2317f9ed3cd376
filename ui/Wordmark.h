// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The product lettering at the top of the sidebar. Message thread; no fields. */
class Wordmark : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
};
