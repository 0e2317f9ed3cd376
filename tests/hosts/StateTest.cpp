// SPDX-License-Identifier: AGPL-3.0-or-later
// The state a host saves: the plug-in's own document of parameter values in the framework's byte
// envelope, whatever the format wraps around it, restored into a new instance after the old one is
// gone, and carried from one format to the other.

#include <map>

#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "PublishedParameters.h"

namespace
{
using hosted::Format;

constexpr juce::uint32 envelopeMagic = 0x21324356;

/** One short block, so that the parameter changes of the host reach the plug-in. */
void runOneBlock (juce::AudioPluginInstance& plugin)
{
    hosted::render (plugin, {}, 64, 64);
}

/** A new instance at 48 kHz / 512 with every parameter moved off its default, each to its own
    point of the normalised range, and one block played; nullptr when the plug-in does not load. */
std::unique_ptr<juce::AudioPluginInstance> createWithDistinctValues (Format format)
{
    auto plugin = hosted::create (format, 48000.0, 512);
    if (plugin == nullptr)
        return nullptr;

    const auto& rows = hosted::publishedParameters();
    for (size_t i = 0; i < rows.size(); ++i)
        hosted::automate (*plugin, format, rows[i].id, 0.1f + 0.8f * (float) ((i * 7) % 31) / 30.0f);
    runOneBlock (*plugin);
    return plugin;
}

/** The plug-in's own bytes inside what the host saved: the VST3 component state, or the string
    property the LV2 wrapper stores.
*/
juce::MemoryBlock pluginBytes (Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (format == Format::vst3)
    {
        const auto xml =
            juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        EXPECT_NE (xml, nullptr);
        if (xml != nullptr)
            if (auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText().trim());
        return bytes;
    }

    const auto turtle = hostState.toString();
    const juce::String key ("StateString"); // the wrapper's property <URI:StateString>
    const auto at = turtle.indexOf (key);
    EXPECT_GE (at, 0) << turtle;
    const auto open = turtle.indexOfChar (at, '"');
    const auto close = turtle.indexOfChar (open + 1, '"');
    bytes.fromBase64Encoding (turtle.substring (open + 1, close));
    return bytes;
}

/** The envelope at the start of the plug-in's bytes, checked field by field; empty when broken. */
juce::MemoryBlock envelopeOf (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() < 9)
    {
        ADD_FAILURE() << "state of " << bytes.getSize() << " bytes";
        return {};
    }

    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto magic = juce::ByteOrder::littleEndianInt (data);
    const auto length = juce::ByteOrder::littleEndianInt (data + 4);
    EXPECT_EQ (magic, envelopeMagic);
    if (magic != envelopeMagic || 8u + length + 1u > bytes.getSize())
        return {};

    EXPECT_EQ (data[8 + length], 0) << "the text ends with a zero byte";
    return { data, 8u + length + 1u };
}

/** The document inside an envelope, as plain values by parameter identifier. */
std::map<juce::String, double> documentValues (const juce::MemoryBlock& envelope)
{
    std::map<juce::String, double> values;
    if (envelope.getSize() < 9)
        return values;

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (envelope.getData()) + 8,
                                              (int) envelope.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_FALSE (text.containsChar ('\n')) << "written on one line";

    const auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return values;

    EXPECT_EQ (xml->getTagName(), "PARAMS");
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (values.count (child->getStringAttribute ("id")), 0u) << "one child per parameter";
        values[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
    }
    return values;
}

/** What a host of the given format stores for a plug-in whose own state is the envelope. */
juce::MemoryBlock hostStateFrom (Format format, const juce::MemoryBlock& envelope)
{
    juce::MemoryBlock state;
    if (format == Format::vst3)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (envelope.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        return state;
    }

    // A preset in the form lilv reads: the wrapper's one state property and no port values, so
    // that only the plug-in's own state carries the values.
    const auto uri = hosted::lv2Uri();
    const auto turtle = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "<urn:surla:session> a pset:Preset ;\n"
                        "    lv2:appliesTo <" +
                        uri + "> ;\n    state:state [ <" + uri + ":StateString> \"" +
                        envelope.toBase64Encoding() + "\" ] .\n";
    state.append (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    return state;
}

std::map<juce::String, double> savedValues (juce::AudioPluginInstance& plugin, Format format)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    return documentValues (envelopeOf (pluginBytes (format, hostState)));
}

void expectSameValues (const std::map<juce::String, double>& got, const std::map<juce::String, double>& want)
{
    ASSERT_EQ (got.size(), want.size());
    for (const auto& [id, value] : want)
    {
        ASSERT_EQ (got.count (id), 1u) << id;
        EXPECT_NEAR (got.at (id), value, 1e-6 * juce::jmax (1.0, std::abs (value))) << id;
    }
}

class State : public ::testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Formats, State, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosted::nameOf (info.param)); });

TEST_P (State, HoldsTheParameterDocumentInTheFrameworkEnvelope)
{
    const auto format = GetParam();
    auto plugin = createWithDistinctValues (format);
    ASSERT_NE (plugin, nullptr);

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto bytes = pluginBytes (format, hostState);
    const auto envelope = envelopeOf (bytes);

    // LV2 stores exactly the envelope; the VST3 wrapper appends its own bypass record after it,
    // which the envelope's length field lets every reader skip.
    if (format == Format::lv2)
        EXPECT_EQ (envelope, bytes);
    else
    {
        const juce::String trailer ("JUCEPrivateData");
        ASSERT_GT (bytes.getSize(), envelope.getSize() + (size_t) trailer.length());
        const auto* end = static_cast<const char*> (bytes.getData()) + bytes.getSize();
        EXPECT_EQ (juce::String (end - trailer.length(), (size_t) trailer.length()), trailer);
    }

    const auto values = documentValues (envelope);
    const auto& rows = hosted::publishedParameters();
    ASSERT_EQ (values.size(), rows.size());
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        ASSERT_EQ (values.count (row.id), 1u);
        const auto value = values.at (row.id);
        EXPECT_GE (value, row.minValue);
        EXPECT_LE (value, row.maxValue);

        // The host's normalised value and the plug-in's plain value agree on the range.
        auto* p = hosted::parameter (*plugin, hosted::hostIdFor (format, row.id));
        ASSERT_NE (p, nullptr);
        if (format == Format::vst3)
            EXPECT_NEAR (row.normalised (value), p->getValue(), 1e-5);
        else
            EXPECT_NEAR ((value - row.minValue) / ((double) row.maxValue - row.minValue), p->getValue(),
                         1e-5);
    }
}

TEST_P (State, RestoresIntoANewInstanceAfterTheOldOneIsGone)
{
    const auto format = GetParam();
    juce::MemoryBlock hostState;
    std::map<juce::String, double> before;
    std::vector<float> hostValues;
    {
        auto plugin = createWithDistinctValues (format);
        ASSERT_NE (plugin, nullptr);
        plugin->getStateInformation (hostState);
        before = savedValues (*plugin, format);
        for (auto* p : plugin->getParameters())
            hostValues.push_back (p->getValue());
    }

    auto plugin = hosted::create (format, 44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    const auto fresh = savedValues (*plugin, format);
    for (const auto& row : hosted::publishedParameters())
        EXPECT_NEAR (fresh.at (row.id), row.defaultValue, 1e-5 * juce::jmax (1.0f, row.defaultValue))
            << row.id;

    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
    runOneBlock (*plugin);

    // The plug-in holds the saved values, and the host sees them on its parameters.
    expectSameValues (savedValues (*plugin, format), before);
    const auto& params = plugin->getParameters();
    ASSERT_EQ ((size_t) params.size(), hostValues.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (params[i]->getValue(), hostValues[(size_t) i], 1e-5) << params[i]->getName (100);

    // A few more blocks change nothing: no stale port or parameter value creeps back in.
    hosted::render (*plugin, { { 0, 60, true } }, 4096, 256);
    expectSameValues (savedValues (*plugin, format), before);
}

// A session saved with one format opens in the other: the plug-in's bytes are the same envelope.
TEST (StateAcrossFormats, EachFormatLoadsTheOthersState)
{
    for (const auto& [from, to] :
         { std::pair { Format::vst3, Format::lv2 }, std::pair { Format::lv2, Format::vst3 } })
    {
        SCOPED_TRACE (std::string (hosted::nameOf (from)) + " to " + hosted::nameOf (to));
        auto source = createWithDistinctValues (from);
        ASSERT_NE (source, nullptr);

        juce::MemoryBlock saved;
        source->getStateInformation (saved);
        const auto envelope = envelopeOf (pluginBytes (from, saved));
        const auto values = documentValues (envelope);
        ASSERT_EQ (values.size(), hosted::publishedParameters().size());

        auto target = hosted::create (to, 48000.0, 512);
        ASSERT_NE (target, nullptr);
        const auto state = hostStateFrom (to, envelope);
        target->setStateInformation (state.getData(), (int) state.getSize());
        runOneBlock (*target);

        expectSameValues (savedValues (*target, to), values);
    }
}
} // namespace
