// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The product mark: a 359 x 254 black line drawing on transparent, carried as Base64 PNG text
    (resources/SurlaMark.png.b64, drawn by tools/mark/make_mark.py). Message thread.
*/
namespace SurlaMarkImage
{
/** The decoded mark, kept for the rest of the process. A failed decode returns an invalid image
    and is tried again on the next call.
*/
juce::Image get();
} // namespace SurlaMarkImage
