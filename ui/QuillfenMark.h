// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The maker's mark at the foot of the sidebar: the maker's name, and below it the product mark
    scaled to the room left, flush with the bottom-left corner. Message thread.
*/
class QuillfenMark : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

private:
    // The mark resampled to the device pixels it was last drawn on: resampling the full image on
    // every paint cost more than the rest of the sidebar.
    juce::Image scaledMark;
    float scaledMarkScale = 0.0f; // device pixels per image pixel
};
