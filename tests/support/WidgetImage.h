// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace test
{
/** Paints the widget at the given size into a transparent image, as the editor would. With
    SURLA_PNG_DIR set to a folder, also writes `name`.png there over `backdrop`, for looking at.
*/
inline juce::Image paintWidget (juce::Component& widget, int width, int height, const juce::String& name,
                                juce::Colour backdrop)
{
    widget.setBounds (0, 0, width, height);
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        widget.paint (g);
    }

    const auto folder = juce::SystemStats::getEnvironmentVariable ("SURLA_PNG_DIR", {});
    if (folder.isNotEmpty())
    {
        juce::Image shown (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (shown);
            g.fillAll (backdrop);
            g.drawImageAt (image, 0, 0);
        }
        const auto file = juce::File (folder).getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (shown, out);
    }
    return image;
}

/** Colour channels within `tolerance` of each other, alpha ignored. Pixels read back from an image
    are un-premultiplied, so their channels drift by a unit or two where coverage is partial.
*/
inline bool sameHue (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    const auto close = [tolerance] (juce::uint8 p, juce::uint8 q)
    { return std::abs ((int) p - (int) q) <= tolerance; };
    return close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen()) &&
           close (a.getBlue(), b.getBlue());
}

/** The smallest rectangle holding every pixel of `region` that passes `test` (empty if none). */
inline juce::Rectangle<int> boundsOf (const juce::Image& image, juce::Rectangle<int> region,
                                      const std::function<bool (juce::Colour)>& test)
{
    juce::Rectangle<int> found;
    bool any = false;
    region = region.getIntersection (image.getBounds());
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                found = any ? found.getUnion (pixel) : pixel;
                any = true;
            }
    return found;
}

/** Pixels at least half covered, whatever their colour. */
inline bool solid (juce::Colour c)
{
    return c.getAlpha() >= 127;
}
} // namespace test
