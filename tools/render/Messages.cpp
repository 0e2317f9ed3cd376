// SPDX-License-Identifier: AGPL-3.0-or-later
#include "Messages.h"

#include <cstdio>

namespace Messages
{
// Prefixes errors for stderr and names files for them, with the full path for one outside the
// working folder instead of "../" steps.
void printError (const juce::String& message)
{
    std::fprintf (stderr, "surla-render: %s\n", message.toRawUTF8());
}

juce::String describe (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}
} // namespace Messages
