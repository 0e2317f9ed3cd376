// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** How surla-render speaks to its user: errors and warnings as single lines on stderr, and files
    named as the user would name them. Main thread only.
*/
namespace Messages
{
/** Prints the message as one line on stderr, after the program's name. */
void printError (const juce::String& message);

/** A file as messages name it: relative when it lies under the working folder. */
juce::String describe (const juce::File& file);
} // namespace Messages
