// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include <juce_core/juce_core.h>

/** A folder made with any missing parents. Unless keep() is called, the destructor removes the
    folders it made again, as far as they are empty, so that a bank that fails before its first
    file leaves nothing behind. Main thread only.
*/
class NewFolders
{
public:
    NewFolders() = default;
    ~NewFolders();

    juce::Result make (const juce::File& folder);

    /** Leaves the folders made in place when this is destroyed. */
    void keep();

private:
    std::vector<juce::File> madeFolders;

    JUCE_DECLARE_NON_COPYABLE (NewFolders)
};
