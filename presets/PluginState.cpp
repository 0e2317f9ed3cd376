// SPDX-License-Identifier: AGPL-3.0-or-later
#include "presets/PluginState.h"

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "params/DecimalText.h"
#include "params/ParamTable.h"

namespace SurlaState
{
namespace
{
    const juce::Identifier paramType { "PARAM" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };

    // The framework's XML reader and the value tree conversions descend one stack frame per level
    // of nesting, so a document nested some ten thousand levels deep overflows the stack. A state
    // document is two levels deep; one nested past this limit is refused unread.
    constexpr int maxNesting = 64;

    // An upper bound on the element nesting of the text: every tag opening counts one level down,
    // every closing tag and every self-closing end one level up. Declarations, comments and
    // processing instructions do not nest.
    //
    // It also finds processing instructions inside elements: the framework's reader loops for ever
    // on one followed by text (it rolls back to the instruction to read the text, and its text
    // reader stops at the '<'). A state document has none past its declaration.
    bool nestsTooDeep (const char* text, int sizeInBytes)
    {
        int depth = 0;
        bool inElement = false;
        for (int i = 0; i + 1 < sizeInBytes; ++i)
        {
            if (text[i] == '<')
            {
                const auto next = text[i + 1];
                if (next == '?' && inElement)
                    return true;

                if (next == '/')
                    --depth;
                else if (next != '?' && next != '!' && ++depth > maxNesting)
                    return true;

                inElement = inElement || (next != '?' && next != '!');
            }
            else if (text[i] == '/' && text[i + 1] == '>')
            {
                --depth;
            }
        }
        return false;
    }

    // The framework's UTF-8 reader steps over the continuation bytes a lead byte announces without
    // looking for the end of the text, so a document ending in a cut-off sequence is read past its
    // end. Text that is not valid UTF-8 is refused before it reaches the XML reader. The framework's
    // own validity check does not look at the continuation bytes themselves (it passes "\xd8\xd8"),
    // so each one is checked here first; the text ends at its first zero byte, as the reader's does.
    bool isValidText (const char* text, int sizeInBytes)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (text);
        for (int i = 0; i < sizeInBytes && bytes[i] != 0;)
        {
            const auto lead = bytes[i];
            const auto extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead <= 0xf4 ? 3 : -1;
            if (extra < 0 || i + extra >= sizeInBytes)
                return false;

            for (int k = 1; k <= extra; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            i += extra + 1;
        }

        return juce::CharPointer_UTF8::isValidString (text, sizeInBytes);
    }

    // Text the framework's XML reader can be given: valid UTF-8, nested no deeper than a state
    // needs, with no processing instruction inside an element.
    bool isSafeText (const char* text, int sizeInBytes)
    {
        return ! nestsTooDeep (text, sizeInBytes) && isValidText (text, sizeInBytes);
    }

    // The framework's binary envelope (AudioProcessor::copyXmlToBinary): a magic number, the text's
    // length, the text and a zero byte.
    constexpr juce::uint32 envelopeMagic = 0x21324356;

    bool isEnveloped (const void* data, int sizeInBytes)
    {
        return sizeInBytes > 8 && juce::ByteOrder::littleEndianInt (data) == envelopeMagic;
    }

    // Whether the text of an envelope is safe: the bytes the framework reads as text, which are at
    // most the stored length and never past the end of the blob. The magic number and the length
    // are binary and are not looked at as text: a length byte can be '<'.
    bool envelopedTextIsSafe (const void* data, int sizeInBytes)
    {
        const auto* bytes = static_cast<const char*> (data);
        const auto stored = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
        const auto length = stored > 0 ? juce::jmin (stored, sizeInBytes - 8) : 0;
        return isSafeText (bytes + 8, length);
    }

    // XML allows an attribute name once per element. The framework's reader keeps every copy, and
    // its tree conversion and the parameter state would each pick a different one, so a value
    // would change between loading a document and saving it again. Such a document is refused.
    bool repeatsAnAttribute (const juce::XmlElement& element)
    {
        std::set<juce::String> names;
        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (! names.insert (element.getAttributeName (i)).second)
                return true;

        for (const auto* child : element.getChildIterator())
            if (repeatsAnAttribute (*child))
                return true;

        return false;
    }

    // The value the parameter state ends up holding after loading `value`: it normalises the value
    // into the parameter, the parameter keeps it as a plain value again, and the state reads that
    // back through the normalised value. Float rounding can move a value by a step on each of those
    // journeys, and again when the saved value is loaded next time, so that values would creep from
    // one save and load to the next. The value is taken to where the journey no longer moves it
    // (one or two rounds), which the parameter then holds exactly and every later save writes.
    float settled (const juce::RangedAudioParameter& parameter, float value)
    {
        const auto roundTrip = [&parameter] (float v) { return parameter.convertFrom0to1 (parameter.convertTo0to1 (v)); };
        for (int round = 0; round < 16; ++round)
        {
            const auto next = roundTrip (roundTrip (value));
            if (juce::exactlyEqual (next, value))
                break;
            value = next;
        }
        return value;
    }

    // A saved value is at most some 25 characters (17 significant digits, sign, point and
    // exponent); the bound keeps what the reader walks through small whatever a document holds.
    constexpr int maxValueLength = 64;

    // A value as the document holds it: a number, or a text that is one decimal number and
    // nothing else (spaces around it allowed). A text with anything more, or a number beyond the
    // range of a double, or one that is not finite, is refused. DecimalText reads the same in every
    // locale and reports an exponent too large for a double instead of overflowing.
    bool readValue (const juce::var& value, double& result)
    {
        if (value.isDouble() || value.isInt() || value.isInt64())
        {
            result = (double) value;
            return std::isfinite (result);
        }

        if (! value.isString())
            return false;

        const auto text = value.toString().trim();
        if (text.isEmpty() || text.length() > maxValueLength)
            return false;

        const auto utf8 = text.toStdString();
        const auto* end = utf8.data() + utf8.size();
        const auto number = DecimalText::read (utf8.data(), end);
        result = number.value;
        return number.stop == end && ! number.outOfRange && std::isfinite (result);
    }

    /** Which of the table's rows the tree has a child for, in table order: one pass over the
        children, whatever their number. */
    std::array<bool, SurlaParam::numParams> rowsWithChildren (const juce::ValueTree& tree)
    {
        std::array<bool, SurlaParam::numParams> found {};
        const auto& rows = SurlaParam::table();
        for (const auto& child : tree)
            if (const auto* row = SurlaParam::find (child[idProperty].toString().toRawUTF8()))
                found[(size_t) (row - rows.data())] = true;

        return found;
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

    if (isEnveloped (data, sizeInBytes))
        return envelopedTextIsSafe (data, sizeInBytes) ? juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes)
                                                       : nullptr;

    const auto* text = static_cast<const char*> (data);
    if (! isSafeText (text, sizeInBytes))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text, sizeInBytes));
}

void loadDocument (juce::AudioProcessorValueTreeState& state, const juce::XmlElement& document)
{
    if (! document.getTagName().equalsIgnoreCase (state.state.getType().toString())
        || repeatsAnAttribute (document))
        return;

    auto tree = juce::ValueTree::fromXml (document);
    if (! tree.isValid())
        return;

    // Documents saved before "sub" existed load with the sub-oscillator off rather than with
    // whatever the running instance had.
    auto mentioned = rowsWithChildren (tree);
    constexpr auto subRow = (size_t) SurlaParam::row ("sub");
    if (! mentioned[subRow])
    {
        juce::ValueTree sub (paramType);
        sub.setProperty (idProperty, "sub", nullptr);
        sub.setProperty (valueProperty, 0.0, nullptr);
        tree.appendChild (sub, nullptr);
        mentioned[subRow] = true;
    }

    // The framework resets a parameter that has no child in the new tree to its default; a
    // document that does not mention a parameter leaves it where it is.
    for (const auto& row : SurlaParam::table())
    {
        if (mentioned[(size_t) (&row - SurlaParam::table().data())])
            continue;

        if (auto* held = state.getRawParameterValue (row.id))
        {
            juce::ValueTree kept (paramType);
            kept.setProperty (idProperty, row.id, nullptr);
            kept.setProperty (valueProperty, held->load(), nullptr);
            tree.appendChild (kept, nullptr);
        }
    }

    // The framework takes the children in order, each setting its parameter, so that of several
    // children with one id the last wins. A child's value is what the parameter then holds, and
    // what every later save writes:
    // - a value that is not a number keeps the parameter where it is: a NaN, for one, would pass
    //   through the parameter's normalisation unclamped and silence the instrument for good;
    // - a child without a value stands for the parameter's default;
    // - any other value is settled (above);
    // - the framework leaves a parameter where it is when the new value lies within a float step
    //   of its own (or within the smallest normal float), and would then save the child's value
    //   while the engine plays its own: such a value is taken as the one held.
    std::array<float, SurlaParam::numParams> holds {};
    const auto& rows = SurlaParam::table();
    for (size_t i = 0; i < rows.size(); ++i)
        holds[i] = state.getRawParameterValue (rows[i].id)->load();

    for (auto child : tree)
    {
        const auto id = child[idProperty].toString();
        const auto* row = SurlaParam::find (id.toRawUTF8());
        auto* parameter = state.getParameter (id);
        if (row == nullptr || parameter == nullptr)
            continue;

        auto& held = holds[(size_t) (row - rows.data())];
        auto next = held;
        double value = 0.0;
        if (! child.hasProperty (valueProperty))
        {
            next = settled (*parameter, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        }
        else if (readValue (child[valueProperty], value))
        {
            // Clamped as the parameter would, before a huge number meets the float.
            const auto& range = parameter->getNormalisableRange();
            next = settled (*parameter, (float) juce::jlimit ((double) range.start, (double) range.end, value));
        }

        if (! juce::approximatelyEqual (next, held))
            held = next;
        child.setProperty (valueProperty, held, nullptr);
    }

    state.replaceState (tree);
}

void load (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes)
{
    if (data == nullptr || ! isEnveloped (data, sizeInBytes) || ! envelopedTextIsSafe (data, sizeInBytes))
        return;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes))
        loadDocument (state, *xml);
}
} // namespace SurlaState
