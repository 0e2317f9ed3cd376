// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's animated wave display: thirteen stacked lines that swing with the output, drawn
    in a fixed 225 x 175 frame at the top-left corner. Every tick of the editor's timer hands it
    what the output looks like now (follow), and it eases its four fields towards that and
    repaints; nothing is cached between frames. Message thread.
*/
class WaveField : public juce::Component
{
public:
    /** What the output looks like over the last scope: each figure 0 to 1. */
    struct Targets
    {
        float mid;  // RMS of the mid signal
        float side; // RMS of the side signal
        float edge; // mean absolute change of the mid signal
    };

    /** One tick: the fields move part of the way to the targets (mid rises faster than it falls)
        and the phase advances, faster the louder the mid; then a repaint. */
    void follow (const Targets& targets);

    void paint (juce::Graphics& g) override;

    float mid = 0.0f;   // smoothed RMS of the mid signal, 0 to 1: amplitude and brightness
    float side = 0.0f;  // smoothed RMS of the side signal, 0 to 1: a second, slower ripple
    float edge = 0.0f;  // smoothed mean absolute change of the mid signal, 0 to 1: ripple density
    float phase = 0.0f; // animation phase in radians, 0 up to 2 pi
};
