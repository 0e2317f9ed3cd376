#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The maker's mark at the foot of the sidebar: the maker's name, and below it the product mark
    scaled to the room left, flush with the bottom-left corner. Message thread; no fields.
*/
class QuillfenMark : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
};
