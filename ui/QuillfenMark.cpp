// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/QuillfenMark.h"

#include <cmath>

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/SurlaMarkImage.h"
#include "ui/TrackedText.h"

namespace
{
constexpr float textInset = 29.0f;
constexpr float textHeight = 40.0f;
constexpr float imageGap = 12.0f;
constexpr float minimumRoom = 20.0f; // below this the image would be a smudge
constexpr float minimumPixelScale = 0.01f; // a degenerate transform draws nothing worth resampling for
} // namespace

void QuillfenMark::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    const auto left = juce::jmin (w, textInset);
    const auto top = juce::jmin (h, textHeight);
    drawTrackedText (g, "QUILLFEN", { left, 0.0f, w - left, top },
                     SurlaFonts::make (SurlaFonts::barlowThin(), 32.0f), SurlaColour::inkStrong,
                     juce::Justification::centredLeft, 0.2f);

    const auto rest = h - top;
    const auto room = rest - juce::jmin (rest, imageGap);
    if (room < minimumRoom || w < minimumRoom)
        return;

    const auto image = SurlaMarkImage::get();
    if (! image.isValid())
        return;

    // Fit the image's aspect into the width and the room, whichever binds first.
    const auto iw = (float) image.getWidth();
    const auto ih = (float) image.getHeight();
    const auto aspect = iw / ih;
    const auto drawnWidth = w / aspect > room ? room * aspect : w;
    const auto drawnHeight = w / aspect > room ? room : w / aspect;
    const auto scale = juce::jmin (drawnWidth / iw, drawnHeight / ih);

    // Resampled once for the pixels it lands on: on a display of scale 2 each unit of the
    // component is two device pixels, and a copy at the component's own scale would be blown up
    // and drawn soft.
    const auto pixelsPerUnit =
        juce::jmax (minimumPixelScale, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto pixelScale = scale * pixelsPerUnit;
    if (! scaledMark.isValid() || ! juce::exactlyEqual (scaledMarkScale, pixelScale))
    {
        scaledMark = juce::Image (juce::Image::ARGB, juce::jmax (1, (int) std::ceil (iw * pixelScale)),
                                  juce::jmax (1, (int) std::ceil (ih * pixelScale)), true);
        juce::Graphics resample (scaledMark);
        resample.drawImageTransformed (image, juce::AffineTransform::scale (pixelScale), false);
        scaledMarkScale = pixelScale;
    }

    // One image pixel to one device pixel, the bottom edge on the widget's bottom edge to the
    // nearest device pixel.
    const auto imageTop = std::round ((h - ih * scale) * pixelsPerUnit) / pixelsPerUnit;
    g.setColour (SurlaColour::inkStrong);
    g.drawImageTransformed (
        scaledMark, juce::AffineTransform::scale (1.0f / pixelsPerUnit).translated (0.0f, imageTop), false);
}
