#include "presets/PluginState.h"

#include <cmath>

#include "params/ParamTable.h"

namespace SurlaState
{
namespace
{
    const juce::Identifier paramType { "PARAM" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };

    bool hasChildWithId (const juce::ValueTree& tree, const juce::String& id)
    {
        for (const auto& child : tree)
            if (child[idProperty].toString() == id)
                return true;

        return false;
    }
} // namespace

void save (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destData)
{
    const auto copy = state.copyState();
    if (const auto xml = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> documentFrom (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return nullptr;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes))
        return xml;

    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data), sizeInBytes));
}

void loadDocument (juce::AudioProcessorValueTreeState& state, const juce::XmlElement& document)
{
    if (! document.getTagName().equalsIgnoreCase (state.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (document);
    if (! tree.isValid())
        return;

    // Documents saved before "sub" existed load with the sub-oscillator off rather than with
    // whatever the running instance had.
    if (! hasChildWithId (tree, "sub"))
    {
        juce::ValueTree sub (paramType);
        sub.setProperty (idProperty, "sub", nullptr);
        sub.setProperty (valueProperty, 0.0, nullptr);
        tree.appendChild (sub, nullptr);
    }

    // The framework resets a parameter that has no child in the new tree to its default; a
    // document that does not mention a parameter leaves it where it is.
    for (const auto& row : SurlaParam::table())
    {
        if (hasChildWithId (tree, row.id))
            continue;

        if (auto* parameter = state.getParameter (row.id))
        {
            juce::ValueTree kept (paramType);
            kept.setProperty (idProperty, row.id, nullptr);
            kept.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
            tree.appendChild (kept, nullptr);
        }
    }

    // A NaN would pass through the parameter's normalisation unclamped and silence the instrument
    // for good; such a value keeps the parameter where it is.
    for (auto child : tree)
    {
        if (! child.hasProperty (valueProperty))
            continue;

        auto* parameter = state.getParameter (child[idProperty].toString());
        if (parameter == nullptr)
            continue;

        if (! std::isfinite ((double) child[valueProperty]))
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }

    state.replaceState (tree);
}

void load (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes))
        loadDocument (state, *xml);
}
} // namespace SurlaState
