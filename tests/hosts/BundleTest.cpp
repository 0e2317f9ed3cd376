// SPDX-License-Identifier: AGPL-3.0-or-later
// What a host learns from the built bundles before it plays a note: the scan's description and
// identity, the 31 parameters, the buses.

#include <algorithm>

#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "PublishedParameters.h"

namespace
{
using hosted::Format;

class Bundle : public ::testing::TestWithParam<Format>
{
};

INSTANTIATE_TEST_SUITE_P (Formats, Bundle, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosted::nameOf (info.param)); });

TEST_P (Bundle, ScanDescribesTheInstrument)
{
    const auto description = hosted::describe (GetParam());

    EXPECT_EQ (description.name, "Surla");
    EXPECT_EQ (description.manufacturerName, "Surla");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);

    if (GetParam() == Format::lv2)
    {
        EXPECT_EQ (description.numOutputChannels, 2);
        // The plug-in is known by its URI on the maker's web host, not by the bundle's file name.
        EXPECT_EQ (description.fileOrIdentifier, hosted::lv2Uri());
    }
    else
    {
        EXPECT_EQ (description.version, SURLA_VERSION);
        EXPECT_EQ (juce::File (description.fileOrIdentifier), juce::File (hosted::bundlePath (Format::vst3)));
    }
}

// The VST3 class identifier is made of the manufacturer code "Srla" and the plug-in code "Srl1";
// hosts store sessions and automation under it, so it must never change.
TEST (Vst3Identity, ClassIdCarriesTheManufacturerAndPluginCodes)
{
    const auto moduleInfo =
        juce::File (hosted::bundlePath (Format::vst3)).getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (moduleInfo.existsAsFile()) << moduleInfo.getFullPathName();

    const auto info = juce::JSON::parse (moduleInfo);
    const auto* classes = info["Classes"].getArray();
    ASSERT_NE (classes, nullptr);

    juce::StringArray audioModuleIds;
    for (const auto& c : *classes)
        if (c["Category"].toString() == "Audio Module Class")
            audioModuleIds.add (c["CID"].toString().toUpperCase());

    ASSERT_EQ (audioModuleIds.size(), 1);
    // 'S' 'r' 'l' 'a' = 53 72 6C 61, 'S' 'r' 'l' '1' = 53 72 6C 31, after the framework's prefix.
    EXPECT_TRUE (audioModuleIds[0].endsWith ("53726C6153726C31")) << audioModuleIds[0];
}

TEST_P (Bundle, PublishesTheParameterTable)
{
    const auto format = GetParam();
    auto plugin = hosted::create (format, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    const auto& rows = hosted::publishedParameters();
    // Beyond the table only what the wrappers add: a bypass, and in VST3 the parameters that carry
    // MIDI controllers (such as the sustain pedal) from hosts that send no MIDI controller events.
    for (auto* p : params)
    {
        const auto isTableRow =
            std::any_of (rows.begin(), rows.end(),
                         [&] (const auto& row)
                         { return p == hosted::parameter (*plugin, hosted::hostIdFor (format, row.id)); });
        if (isTableRow || p == plugin->getBypassParameter())
            continue;

        const auto name = p->getName (100);
        EXPECT_EQ (format, Format::vst3) << name;
        EXPECT_TRUE (name.startsWith ("MIDI CC ")) << name;
        EXPECT_FALSE (p->isAutomatable()) << name;
    }

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* p = hosted::parameter (*plugin, hosted::hostIdFor (format, row.id));
        ASSERT_NE (p, nullptr);

        // VST3 keeps the table's order. LV2 parameters carry no order; the framework's host sorts
        // them by URI.
        if (format == Format::vst3)
            EXPECT_EQ (p->getParameterIndex(), (int) i);

        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_TRUE (p->isAutomatable());

        // Hosts normalise LV2 parameters linearly over the plain range the plug-in declares.
        const auto defaultPosition = format == Format::vst3 ? row.normalised (row.defaultValue)
                                                            : (row.defaultValue - row.minValue) /
                                                                  ((double) row.maxValue - row.minValue);
        EXPECT_NEAR (p->getDefaultValue(), defaultPosition, 1e-5);
        EXPECT_NEAR (p->getValue(), defaultPosition, 1e-5);

        // Only VST3 carries the plug-in's own value texts to the host.
        if (format == Format::vst3)
        {
            EXPECT_EQ (p->getText (p->getDefaultValue(), 100), row.defaultText);
            EXPECT_EQ (p->getText (0.0f, 100), row.minText);
            EXPECT_EQ (p->getText (1.0f, 100), row.maxText);
        }
    }
}

// The logarithmic ranges reach the host intact: the middle of the low-pass range is about 775 Hz,
// the middle of the release range about 548 ms, and typed text comes back as the same value.
TEST (Vst3Parameters, LogRangesAndTypedText)
{
    auto plugin = hosted::create (Format::vst3, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    auto* depth = hosted::parameter (*plugin, hosted::hostIdFor (Format::vst3, "depth"));
    auto* release = hosted::parameter (*plugin, hosted::hostIdFor (Format::vst3, "r"));
    ASSERT_NE (depth, nullptr);
    ASSERT_NE (release, nullptr);

    EXPECT_EQ (depth->getText (0.5f, 100), "775 Hz");
    EXPECT_EQ (release->getText (0.5f, 100), "548 ms");

    const auto& rows = hosted::publishedParameters();
    const auto depthRow =
        std::find_if (rows.begin(), rows.end(), [] (auto& r) { return juce::String (r.id) == "depth"; });
    EXPECT_NEAR (depth->getValueForText ("1.2 kHz"), depthRow->normalised (1200.0), 1e-4);
    EXPECT_NEAR (depth->getValueForText ("3.8 kHz"), depthRow->normalised (3800.0), 1e-4);
}

TEST_P (Bundle, HasOneStereoOutputAndTakesMidi)
{
    auto plugin = hosted::create (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabled());
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    if (GetParam() == Format::vst3)
        EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
}
} // namespace

namespace
{
// Hosts that take both formats may hold the VST3 and the LV2 copy in one process, create and
// delete them in any order, and load a binary again after unloading it. Each copy must keep to
// its own code and data.
TEST (BothFormats, LoadUnloadAndReloadInOneProcess)
{
    const auto sounds = [] (juce::AudioPluginInstance& plugin)
    {
        const auto out = hosted::render (plugin, { { 0, 60, true } }, 9600, 256);
        return hosted::countNonFinite (out) == 0 && hosted::rms (out, 4800, 9600) > 1e-3;
    };

    for (const auto& order :
         { std::pair { Format::vst3, Format::lv2 }, std::pair { Format::lv2, Format::vst3 } })
    {
        SCOPED_TRACE (hosted::nameOf (order.first));
        {
            auto first = hosted::create (order.first, 48000.0, 256);
            auto second = hosted::create (order.second, 48000.0, 256);
            ASSERT_NE (first, nullptr);
            ASSERT_NE (second, nullptr);
            EXPECT_TRUE (sounds (*first));
            EXPECT_TRUE (sounds (*second));
            first.reset(); // the first binary may be unloaded while the second one plays on
            EXPECT_TRUE (sounds (*second));
        }

        // Both unloaded; loaded again in the other order.
        for (auto format : { order.second, order.first })
        {
            auto plugin = hosted::create (format, 48000.0, 256);
            ASSERT_NE (plugin, nullptr);
            EXPECT_TRUE (sounds (*plugin));
        }
    }
}
} // namespace
