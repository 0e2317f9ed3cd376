// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"
#include "params/ParamTable.h"
#include "presets/PluginState.h"
#include "tests/support/Parameters.h"

namespace
{
/** The framework's state envelope around some bytes: magic, length, the bytes, a zero byte. The
    bytes need not be valid text. */
juce::MemoryBlock blobOfBytes (const std::string& bytes, juce::uint32 magic = 0x21324356, int storedLength = -1)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt ((int) magic);
    out.writeInt (storedLength >= 0 ? storedLength : (int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    out.flush();
    return blob;
}

/** The framework's state envelope around a text. */
juce::MemoryBlock blobOf (const juce::String& text, juce::uint32 magic = 0x21324356, int storedLength = -1)
{
    return blobOfBytes (text.toStdString(), magic, storedLength);
}

/** A state document with one PARAM child per (id, value) pair, values written as given. */
juce::String documentOf (const std::vector<std::pair<const char*, const char*>>& children,
                         const char* root = "PARAMS")
{
    juce::String xml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + root + ">";
    for (const auto& [id, value] : children)
        xml << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    return xml + "</" + root + ">";
}

void load (SurlaAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

std::unique_ptr<juce::XmlElement> saved (SurlaAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

/** Every parameter set away from its default, so a reset to defaults shows. */
void setAwayFromDefaults (SurlaAudioProcessor& processor)
{
    for (const auto& row : SurlaParam::table())
        test::set (processor.apvts, row.id, row.minValue + 0.37f * (row.maxValue - row.minValue));
}

std::vector<float> valuesOf (SurlaAudioProcessor& processor)
{
    std::vector<float> values;
    for (const auto& row : SurlaParam::table())
        values.push_back (test::get (processor.apvts, row.id));
    return values;
}
} // namespace

TEST (PluginState, SaveThenLoadRestoresEveryValueBitForBit)
{
    SurlaAudioProcessor source;
    juce::Random random (2024);
    for (const auto& row : SurlaParam::table())
        source.apvts.getParameter (row.id)->setValueNotifyingHost (random.nextFloat());
    test::set (source.apvts, "depth", 3800.0f);
    test::set (source.apvts, "detB", 29.999998f);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    SurlaAudioProcessor target;
    load (target, blob);

    for (const auto& row : SurlaParam::table())
    {
        const auto expected = source.apvts.getRawParameterValue (row.id)->load();
        EXPECT_EQ (target.apvts.getRawParameterValue (row.id)->load(), expected) << row.id;
    }
}

// A value written by hand ("2") or by another program need not be one the parameter can hold: the
// first load moves it to the nearest value the parameter's float arithmetic produces. From then on
// a state saves and loads unchanged, so a host comparing the saved bytes sees no change, and
// values never creep by a float step per save and load. 101 values across every range, each as
// short decimal text.
TEST (PluginState, AfterOneLoadEverySaveAndLoadIsExact)
{
    const auto& table = SurlaParam::table();
    for (int step = 0; step <= 100; ++step)
    {
        std::vector<std::string> texts;
        std::vector<std::pair<const char*, const char*>> children;
        for (const auto& row : table)
            texts.push_back (juce::String (row.minValue + (float) step / 100.0f * (row.maxValue - row.minValue), 3)
                                 .toStdString());
        for (size_t i = 0; i < table.size(); ++i)
            children.emplace_back (table[i].id, texts[i].c_str());

        SurlaAudioProcessor first;
        load (first, blobOf (documentOf (children)));
        juce::MemoryBlock once;
        first.getStateInformation (once);

        SurlaAudioProcessor second;
        load (second, once);
        juce::MemoryBlock twice;
        second.getStateInformation (twice);

        EXPECT_EQ (valuesOf (second), valuesOf (first)) << "step " << step;
        EXPECT_EQ (twice, once) << "step " << step;
    }
}

// The parameter state leaves a parameter where it is when a new value lies within a float step of
// its own (or within the smallest normal float, for values near 0). A document with such a value
// must not then save that value while the engine plays the one it held: a host would store a sound
// other than the one heard, and another instance would load it differently.
TEST (PluginState, WhatASavePutsInTheDocumentIsWhatTheEnginePlays)
{
    const auto stepAbove = [] (float v) { return juce::String (std::nextafter (v, 2.0f * v + 1.0f), 9); };
    const struct
    {
        const char* id;
        float held;
        std::vector<juce::String> loaded; // the values of the document's children of this id, in order
    } cases[] {
        { "waveA", 0.0f, { "5.877471754111438e-39" } }, // below the smallest normal float
        { "r", 1.1f, { stepAbove (1.1f) } },
        { "depth", 3800.0f, { stepAbove (3800.0f) } },
        { "levA", 0.5f, { "0.50000003" } },
        { "depth", 60.0f, { "5000", stepAbove (5000.0f) } }, // the second against the first
        { "levB", 0.3f, { "0.2", "0.30000001" } },          // and against the one held before
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " holding " + juce::String (c.held, 9) + ", loading "
                      + juce::StringArray (c.loaded.data(), (int) c.loaded.size()).joinIntoString (", then "));
        SurlaAudioProcessor processor;
        test::set (processor.apvts, c.id, c.held);
        std::vector<std::pair<const char*, const char*>> children;
        for (const auto& value : c.loaded)
            children.emplace_back (c.id, value.toRawUTF8());
        load (processor, blobOf (documentOf (children)));

        const auto document = saved (processor);
        ASSERT_NE (document, nullptr);
        // With several children of one id, the last one's value is what a load takes.
        std::map<juce::String, float> savedValues;
        for (const auto* child : document->getChildIterator())
            savedValues[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
        for (const auto& row : SurlaParam::table())
            EXPECT_EQ (savedValues[row.id], test::get (processor.apvts, row.id)) << row.id;

        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        SurlaAudioProcessor other;
        load (other, blob);
        EXPECT_EQ (valuesOf (other), valuesOf (processor));
    }
}

TEST (PluginState, SavesOneLineDocumentOfThirtyOneParamsInTheFrameworkEnvelope)
{
    SurlaAudioProcessor processor;
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text =
        juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_EQ (text.fromFirstOccurrenceOf ("?>", false, false).trim().containsAnyOf ("\r\n"), false)
        << "the document is written on one line";

    const auto xml = saved (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("PARAMS"));
    EXPECT_EQ (xml->getNumChildElements(), 31);

    std::set<juce::String> ids;
    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), juce::String ("PARAM"));
        EXPECT_EQ (child->getNumAttributes(), 2);
        ids.insert (child->getStringAttribute ("id"));
        const auto* row = SurlaParam::find (child->getStringAttribute ("id").toRawUTF8());
        ASSERT_NE (row, nullptr) << child->getStringAttribute ("id");
        // The framework keeps the value its normalised range gives back, within a float step.
        EXPECT_NEAR (child->getDoubleAttribute ("value"), row->defaultValue, 1.0e-6 * row->maxValue)
            << row->id;
    }
    EXPECT_EQ (ids.size(), 31u);
}

TEST (PluginState, ADocumentWithoutSubTurnsTheSubOff)
{
    SurlaAudioProcessor processor;
    test::set (processor.apvts, { { "sub", 0.8f }, { "hull", 0.1f } });

    load (processor, blobOf (documentOf ({ { "hull", "0.6" }, { "depth", "1200" } })));
    EXPECT_EQ (test::get (processor.apvts, "sub"), 0.0f);
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "hull"), 0.6f);
    EXPECT_NEAR (test::get (processor.apvts, "depth"), 1200.0f, 0.01f);

    load (processor, blobOf (documentOf ({ { "sub", "0.4" } })));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "sub"), 0.4f);
}

TEST (PluginState, ADocumentMissingAParameterLeavesItWhereItWas)
{
    SurlaAudioProcessor processor;
    test::set (processor.apvts, { { "reverb", 0.9f }, { "out", 0.3f } });

    load (processor, blobOf (documentOf ({ { "out", "0.6" }, { "sub", "0" } })));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "reverb"), 0.9f);
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "out"), 0.6f);
}

TEST (PluginState, ValuesOutsideTheRangeAreClampedToIt)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    const Case cases[] {
        { "depth", "50", 60.0f },   { "depth", "25000", 10000.0f }, { "detB", "-3", 0.0f },
        { "widthA", "0.95", 0.9f }, { "r", "0.001", 0.05f },        { "levA", "7", 1.0f },
    };

    for (const auto& c : cases)
    {
        SurlaAudioProcessor processor;
        load (processor, blobOf (documentOf ({ { c.id, c.text } })));
        EXPECT_NEAR (test::get (processor.apvts, c.id), c.value, 1.0e-6f * c.value)
            << c.id << " = " << c.text;
    }
}

TEST (PluginState, ValuesThatAreNotOneFiniteNumberLeaveTheParameterAlone)
{
    const std::vector<std::vector<const char*>> groups {
        { "nan", "NaN", "-nan", "inf", "-inf" },                             // not finite
        { "1e400", "-1e400" },                                               // beyond a double
        { "1e3777777777777777777777777778", "-7e-88888888888888888888888" }, // exponents beyond an int
        { "abc", "", "  ", "1e", ".", "--1500", "+-1500", "0x5dc" },         // no number
        { "1500x", "1500 Hz", "15,5", "1500 1600" },                         // more than one
    };
    for (const auto& group : groups)
        for (const auto* text : group)
        {
            SurlaAudioProcessor processor;
            test::set (processor.apvts, "depth", 1500.0f);
            const auto before = test::get (processor.apvts, "depth");

            load (processor,
                  blobOf (documentOf ({ { "depth", text }, { "hull", "0.5" }, { "sub", "0.2" } })));
            const auto after = processor.apvts.getRawParameterValue ("depth")->load();
            EXPECT_TRUE (std::isfinite (after)) << text;
            EXPECT_EQ (after, before) << text;
            EXPECT_FLOAT_EQ (test::get (processor.apvts, "hull"), 0.5f)
                << "the rest of the document still loads";

            const auto xml = saved (processor);
            ASSERT_NE (xml, nullptr);
            for (const auto* child : xml->getChildIterator())
                EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value")))
                    << child->getStringAttribute ("id");
        }
}

TEST (PluginState, ValuesAreReadInEveryDecimalForm)
{
    for (const auto* text : { "1500", "1500.0", "1.5e3", "1.5E+3", "15000e-1", "+1500", " 1500 ", "01500" })
    {
        SurlaAudioProcessor processor;
        load (processor, blobOf (documentOf ({ { "depth", text }, { "sub", "0" } })));
        EXPECT_FLOAT_EQ (test::get (processor.apvts, "depth"), 1500.0f) << text;
    }
}

TEST (PluginState, LowerCaseRootTagIsAcceptedAndKeptOnTheNextSave)
{
    SurlaAudioProcessor processor;
    load (processor, blobOf (documentOf ({ { "glint", "0.9" }, { "sub", "0.1" } }, "params")));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "glint"), 0.9f);

    const auto xml = saved (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("params"));
    EXPECT_EQ (xml->getNumChildElements(), 31);
}

TEST (PluginState, UnknownChildrenSurviveALoadAndSave)
{
    SurlaAudioProcessor processor;
    auto document = documentOf ({ { "ring", "0.3" }, { "sub", "0" }, { "futureKnob", "0.25" } });
    document = document.replace ("</PARAMS>", "<EDITOR tab=\"2\"/></PARAMS>");
    load (processor, blobOf (document));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "ring"), 0.3f);

    const auto xml = saved (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 33);

    const auto* future = xml->getChildByAttribute ("id", "futureKnob");
    ASSERT_NE (future, nullptr);
    EXPECT_EQ (future->getDoubleAttribute ("value"), 0.25);
    const auto* editor = xml->getChildByName ("EDITOR");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getStringAttribute ("tab"), juce::String ("2"));
}

TEST (PluginState, AStoredLengthBeyondTheDataReadsTheBytesThatAreThere)
{
    SurlaAudioProcessor processor;
    load (processor, blobOf (documentOf ({ { "noise", "0.45" }, { "sub", "0" } }), 0x21324356, 100000));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "noise"), 0.45f);
}

TEST (PluginState, AnythingButAStateDocumentIsIgnored)
{
    const auto good = documentOf ({ { "depth", "500" }, { "levA", "0.1" } });
    juce::MemoryBlock eightBytes (blobOf (good));
    eightBytes.setSize (8);
    juce::MemoryBlock wrongMagic (blobOf (good, 0x21324357));

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    const Case cases[] {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "wrong magic", wrongMagic },
        { "zero stored length", blobOf (good, 0x21324356, 0) },
        { "unparsable text", blobOf ("<PARAMS><PARAM id=\"depth\" value=\"500\"") },
        { "not XML", blobOf ("depth = 500") },
        { "other root tag", blobOf (documentOf ({ { "depth", "500" } }, "PRESET")) },
        { "bare XML without envelope", juce::MemoryBlock (good.toRawUTF8(), good.getNumBytesAsUTF8()) },
    };

    for (const auto& c : cases)
    {
        SurlaAudioProcessor processor;
        setAwayFromDefaults (processor);
        const auto before = valuesOf (processor);

        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (valuesOf (processor), before) << c.name;
    }

    SurlaAudioProcessor processor;
    setAwayFromDefaults (processor);
    const auto before = valuesOf (processor);
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (valuesOf (processor), before) << "no data";
}

// The envelope's length field is binary: its bytes are whatever the length makes them, '<' (0x3c)
// among them. A saved state of every length must load, here a saved document padded with blanks
// between its elements to every length in a run of 256 and to lengths whose higher bytes are '<'.
TEST (PluginState, LoadsASavedDocumentOfEveryLength)
{
    SurlaAudioProcessor source;
    setAwayFromDefaults (source);
    const auto expected = valuesOf (source);
    const auto text = saved (source)->toString (juce::XmlElement::TextFormat().singleLine());
    const auto base = (int) text.getNumBytesAsUTF8();
    const auto split = text.indexOf ("<PARAMS>") + 8;

    std::vector<int> lengths;
    for (int length = base; length < base + 256; ++length)
        lengths.push_back (length);
    for (int length : { 0x3c00, 0x3c01, 0x3c3c, 0x3f3c, 0x2f3c })
        lengths.push_back (length);

    for (int length : lengths)
    {
        const auto padded = text.substring (0, split) + juce::String::repeatedString (" ", length - base)
                            + text.substring (split);
        ASSERT_EQ ((int) padded.getNumBytesAsUTF8(), length);

        SurlaAudioProcessor target;
        load (target, blobOf (padded));
        EXPECT_EQ (valuesOf (target), expected) << "text of " << length << " bytes";
    }
}

TEST (PluginState, DocumentFromReadsBlobsAndBareXml)
{
    const auto text = documentOf ({ { "s", "0.2" } });
    const auto blob = blobOf (text);

    const auto fromBlob = SurlaState::documentFrom (blob.getData(), (int) blob.getSize());
    ASSERT_NE (fromBlob, nullptr);
    EXPECT_EQ (fromBlob->getTagName(), juce::String ("PARAMS"));

    const auto fromText = SurlaState::documentFrom (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    ASSERT_NE (fromText, nullptr);
    EXPECT_TRUE (fromText->isEquivalentTo (fromBlob.get(), false));

    EXPECT_EQ (SurlaState::documentFrom ("not a document", 14), nullptr);
    EXPECT_EQ (SurlaState::documentFrom (nullptr, 10), nullptr);

    SurlaAudioProcessor processor;
    SurlaState::loadDocument (processor.apvts, *fromText);
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "s"), 0.2f);
}

TEST (PluginState, ADocumentNestedDeeperThanAnyStateIsIgnoredWithoutExhaustingTheStack)
{
    // Half a million levels: far past what a recursive reader's stack holds.
    constexpr int levels = 500000;
    juce::MemoryOutputStream text;
    text << "<PARAMS><PARAM id=\"depth\" value=\"500\"/>";
    for (int i = 0; i < levels; ++i)
        text << "<PARAM>";
    for (int i = 0; i < levels; ++i)
        text << "</PARAM>";
    text << "</PARAMS>";

    SurlaAudioProcessor processor;
    setAwayFromDefaults (processor);
    const auto before = valuesOf (processor);
    load (processor, blobOf (text.toString()));
    EXPECT_EQ (valuesOf (processor), before);

    const auto bare = text.toString();
    EXPECT_EQ (SurlaState::documentFrom (bare.toRawUTF8(), (int) bare.getNumBytesAsUTF8()), nullptr);

    // Ordinary nesting inside a kept child still loads.
    load (processor,
          blobOf (documentOf ({ { "depth", "700" } }).replace ("</PARAMS>", "<X><Y><Z/></Y></X></PARAMS>")));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "depth"), 700.0f);
}

TEST (PluginState, WithDuplicateIdsTheValueThatWinsIsTheOneSavedAndLoadedAgain)
{
    SurlaAudioProcessor first;
    load (first,
          blobOf (documentOf ({ { "depth", "9000" }, { "r", "2" }, { "depth", "300" }, { "r", "4" } })));
    const auto loaded = valuesOf (first);
    EXPECT_FLOAT_EQ (test::get (first.apvts, "depth"), 300.0f);
    EXPECT_FLOAT_EQ (test::get (first.apvts, "r"), 4.0f);

    // A host saves the project and opens it again later.
    juce::MemoryBlock blob;
    first.getStateInformation (blob);
    SurlaAudioProcessor second;
    setAwayFromDefaults (second);
    load (second, blob);
    EXPECT_EQ (valuesOf (second), loaded);

    // Moving a knob after the load is what the next save keeps.
    test::set (first.apvts, "depth", 1200.0f);
    first.getStateInformation (blob);
    load (second, blob);
    EXPECT_FLOAT_EQ (test::get (second.apvts, "depth"), 1200.0f);
}

// The framework's reader runs past the end of text that ends inside a multi-byte sequence; the
// sanitized build of this test catches the overrun, every build checks the document is ignored.
TEST (PluginState, TextThatIsNotValidUtf8IsIgnored)
{
    const auto good = documentOf ({ { "depth", "500" } });
    for (const auto* tail : { "\xf0", "x\xe2\x82", "\xc3", "\xff\xfe", "\xd8\xd8" })
    {
        SCOPED_TRACE (juce::String::toHexString (tail, (int) std::strlen (tail)));
        const auto text = good.dropLastCharacters (9).toStdString() + tail; // cut inside the root
        const auto blob = blobOfBytes (text);

        SurlaAudioProcessor processor;
        setAwayFromDefaults (processor);
        const auto before = valuesOf (processor);
        load (processor, blob);
        EXPECT_EQ (valuesOf (processor), before);
        EXPECT_EQ (SurlaState::documentFrom (text.data(), (int) text.size()), nullptr);
    }
}

// The framework's reader loops for ever on a processing instruction inside an element followed by
// text, which would hang a host loading such a state. Such a document is ignored; a declaration
// before the root is still read. A reader that loops hangs this test, and ctest's time-out fails it.
TEST (PluginState, AProcessingInstructionInsideTheDocumentIsIgnored)
{
    for (const auto* text : { "<PARAMS><?" "?>a</PARAMS>", "<S><?" "?>a",
                              "<PARAMS><PARAM id=\"depth\" value=\"500\"/><?x y?>text</PARAMS>" })
    {
        SCOPED_TRACE (text);
        SurlaAudioProcessor processor;
        setAwayFromDefaults (processor);
        const auto before = valuesOf (processor);
        load (processor, blobOf (text));
        EXPECT_EQ (valuesOf (processor), before);
        EXPECT_EQ (SurlaState::documentFrom (text, (int) std::strlen (text)), nullptr);
    }

    SurlaAudioProcessor processor;
    load (processor, blobOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + documentOf ({ { "depth", "700" } })));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "depth"), 700.0f);
}

// A lead byte followed by something other than continuation bytes is not UTF-8 either, though the
// framework's own check passes it; its reader then steps over the bytes the lead announced and can
// read past the end of the text. The sanitized build of this test catches such a read, every build
// checks that the document is ignored.
TEST (PluginState, ALeadByteWithoutItsContinuationBytesIsRefused)
{
    for (const auto* bad : { "\xd8\xd8", "\xe2\x82\x41", "\xc3(" })
    {
        SCOPED_TRACE (juce::String::toHexString (bad, (int) std::strlen (bad)));
        const auto text = "<PARAMS><PARAM id=\"depth\" value=\"500\"/><X a=\"" + std::string (bad) + "\"/></PARAMS>";

        SurlaAudioProcessor processor;
        setAwayFromDefaults (processor);
        const auto before = valuesOf (processor);
        const auto blob = blobOfBytes (text);
        load (processor, blob);
        EXPECT_EQ (valuesOf (processor), before);
        EXPECT_EQ (SurlaState::documentFrom (text.data(), (int) text.size()), nullptr);
    }

    // Real multi-byte text still loads.
    SurlaAudioProcessor processor;
    load (processor, blobOf ("<PARAMS><PARAM id=\"depth\" value=\"700\"/><X a=\"\xc3\xa9\xe2\x82\xac\"/></PARAMS>"));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "depth"), 700.0f);
}

// An attribute given twice on one element leaves open which value counts: the value loaded and the
// value saved again would differ. Such a document is not XML and is ignored as a whole.
TEST (PluginState, ADocumentRepeatingAnAttributeIsIgnored)
{
    SurlaAudioProcessor processor;
    setAwayFromDefaults (processor);
    const auto before = valuesOf (processor);
    load (processor, blobOf ("<PARAMS><PARAM id=\"depth\" value=\"500\"/><PARAM id=\"levB\" value=\"1\" value=\"0\"/></PARAMS>"));
    EXPECT_EQ (valuesOf (processor), before);

    load (processor, blobOf ("<PARAMS><PARAM id=\"depth\" value=\"500\"/><PARAM id=\"levB\" value=\"1\"/></PARAMS>"));
    EXPECT_FLOAT_EQ (test::get (processor.apvts, "depth"), 500.0f);
}
