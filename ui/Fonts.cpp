// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/Fonts.h"

#include "BinaryData.h"

namespace SurlaFonts
{
juce::Typeface::Ptr dmMonoLight()
{
    // A function-local static is built on the first call and kept until the process ends, so the
    // font data is parsed once and later calls return another reference to the same typeface.
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::DMMonoLight_ttf, BinaryData::DMMonoLight_ttfSize);
    return typeface;
}

juce::Typeface::Ptr dmMonoRegular()
{
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::DMMonoRegular_ttf, BinaryData::DMMonoRegular_ttfSize);
    return typeface;
}

juce::Typeface::Ptr barlowLight()
{
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::BarlowLight_ttf, BinaryData::BarlowLight_ttfSize);
    return typeface;
}

juce::Typeface::Ptr barlowThin()
{
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::BarlowThin_ttf, BinaryData::BarlowThin_ttfSize);
    return typeface;
}

juce::Font make (juce::Typeface::Ptr typeface, float height)
{
    // The 14 never reaches the caller: setHeight() replaces it with the requested height and
    // leaves the typeface as it is.
    juce::Font font (juce::FontOptions (14.0f, juce::Font::plain).withTypeface (typeface));
    font.setHeight (height);
    return font;
}
} // namespace SurlaFonts
