// SPDX-License-Identifier: AGPL-3.0-or-later
#include "StateFile.h"

#include <limits>

#include "Messages.h"
#include "presets/PluginState.h"

namespace StateFile
{
juce::Result read (const juce::File& file, const juce::AudioProcessorValueTreeState& state,
                   std::unique_ptr<juce::XmlElement>& document)
{
    const auto name = Messages::describe (file);

    if (file.isDirectory())
        return juce::Result::fail ("cannot read state " + name + ": it is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read state " + name + ": no such file");

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return juce::Result::fail ("cannot read state " + name);

    if (data.getSize() > (size_t) std::numeric_limits<int>::max())
        return juce::Result::fail (name + " is too large to be a saved state");

    document = SurlaState::documentFrom (data.getData(), (int) data.getSize());
    if (document == nullptr)
        return juce::Result::fail (name + " is not a saved state: neither a state blob nor an XML document");

    const auto expectedTag = state.state.getType().toString();
    if (! document->getTagName().equalsIgnoreCase (expectedTag))
        return juce::Result::fail (name + " is not a saved state: its document is <" +
                                   document->getTagName() + ">, not <" + expectedTag + ">");

    return juce::Result::ok();
}
} // namespace StateFile
