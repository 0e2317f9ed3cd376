// SPDX-License-Identifier: AGPL-3.0-or-later
#include "StateFile.h"

#include "Messages.h"
#include "offline/StateDocument.h"

namespace StateFile
{
juce::Result read (const juce::File& file, const juce::AudioProcessorValueTreeState& state,
                   std::unique_ptr<juce::XmlElement>& document)
{
    const auto name = Messages::describe (file);

    // Tested first because existsAsFile() is also false for a folder, which would then be reported
    // as a missing file.
    if (file.isDirectory())
        return juce::Result::fail ("cannot read state " + name + ": it is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read state " + name + ": no such file");

    juce::MemoryBlock data;
    // The file exists by now, so a failure here means its contents couldn't be loaded, for
    // instance for lack of permission.
    if (! file.loadFileAsData (data))
        return juce::Result::fail ("cannot read state " + name);

    return StateDocument::read (data.getData(), data.getSize(), name, state, document);
}
} // namespace StateFile
