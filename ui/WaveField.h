#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's animated wave display: thirteen stacked lines that swing with the output, drawn
    in a fixed 225 x 175 frame at the top-left corner. The editor's timer writes the four fields
    every tick and repaints; nothing is cached between frames. Message thread.
*/
class WaveField : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

    float mid = 0.0f;   // smoothed RMS of the mid signal, 0 to 1: amplitude and brightness
    float side = 0.0f;  // smoothed RMS of the side signal, 0 to 1: a second, slower ripple
    float edge = 0.0f;  // smoothed mean absolute change of the mid signal, 0 to 1: ripple density
    float phase = 0.0f; // animation phase in radians, 0 up to 2 pi
};
