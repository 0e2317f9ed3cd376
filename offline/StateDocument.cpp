// SPDX-License-Identifier: AGPL-3.0-or-later
#include "offline/StateDocument.h"

#include <limits>

#include "presets/PluginState.h"

namespace StateDocument
{
// Parses the bytes into a document, then accepts it only if its root tag matches the type of the
// given parameter state, ignoring case; nothing below the root is compared.
juce::Result read (const void* data, size_t sizeInBytes, const juce::String& name,
                   const juce::AudioProcessorValueTreeState& state,
                   std::unique_ptr<juce::XmlElement>& document)
{
    // The parser takes its size as an int, which the cast below could not hold beyond this limit.
    if (sizeInBytes > (size_t) std::numeric_limits<int>::max())
        return juce::Result::fail (name + " is too large to be a saved state");

    document = SurlaState::documentFrom (data, (int) sizeInBytes);
    if (document == nullptr)
        return juce::Result::fail (name + " is not a saved state: neither a state blob nor an XML document");

    const auto expectedTag = state.state.getType().toString();
    // On this failure document still holds the parsed XML, so the Result tells success, not the
    // pointer.
    if (! document->getTagName().equalsIgnoreCase (expectedTag))
        return juce::Result::fail (name + " is not a saved state: its document is <" +
                                   document->getTagName() + ">, not <" + expectedTag + ">");

    return juce::Result::ok();
}
} // namespace StateDocument
