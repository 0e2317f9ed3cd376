// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/SurlaMarkImage.h"

#include "BinaryData.h"

namespace SurlaMarkImage
{
juce::Image get()
{
    static juce::Image image;
    if (image.isValid())
        return image;

    // The text is wrapped in lines; the decoder accepts only the Base64 alphabet.
    const auto text =
        juce::String::fromUTF8 (BinaryData::SurlaMark_png_b64, BinaryData::SurlaMark_png_b64Size)
            .removeCharacters (" \t\r\n");
    juce::MemoryOutputStream png;
    if (juce::Base64::convertFromBase64 (png, text))
        image = juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
    return image;
}
} // namespace SurlaMarkImage
