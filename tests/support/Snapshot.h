// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/SurlaColour.h"

namespace test
{
/** The component drawn over the editor's page colour, as a viewport shows it. With the
    environment variable SURLA_PNG_DIR set, the picture is also written there as name.png, for
    looking at.
*/
inline juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (SurlaColour::bg);
        component.paintEntireComponent (g, false);
    }

    const auto dir = juce::SystemStats::getEnvironmentVariable ("SURLA_PNG_DIR", {});
    if (dir.isNotEmpty())
    {
        const auto file = juce::File (dir).getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return image;
}
} // namespace test
