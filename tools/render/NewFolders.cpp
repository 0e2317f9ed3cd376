// SPDX-License-Identifier: AGPL-3.0-or-later
#include "NewFolders.h"

#include "Messages.h"

NewFolders::~NewFolders()
{
    // Deepest first; deleting a folder removes it only when it is empty.
    for (const auto& made : madeFolders)
        if (made.isDirectory() && ! made.isSymbolicLink())
            made.deleteFile();
}

juce::Result NewFolders::make (const juce::File& folder)
{
    if (folder.existsAsFile())
        return juce::Result::fail ("cannot write the bank into " + Messages::describe (folder) +
                                   ": it is a file, not a folder");

    // Noted before making them, so that parents made before a failure are removed too.
    for (auto f = folder; ! f.exists() && ! f.isSymbolicLink() && f != f.getParentDirectory();
         f = f.getParentDirectory())
        madeFolders.push_back (f);

    if (const auto made = folder.createDirectory(); made.failed())
        return juce::Result::fail ("cannot make the folder " + Messages::describe (folder) + ": " +
                                   made.getErrorMessage());

    return juce::Result::ok();
}

void NewFolders::keep()
{
    madeFolders.clear();
}
