// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the value-text readers, as a host uses them when someone types into a
// parameter's field. The first byte picks the parameter (every row of the table, so every format
// and range); the rest is the typed text, taken as UTF-8 when it is valid and byte by byte as
// code points otherwise, since a host hands over whole characters, never broken ones.
//
// For every text:
//   - the parameter's value for it is a number inside the normalised range;
//   - the text the parameter then shows reads back to a value that shows that very text (what the
//     field shows after typing is stable when typed again);
//   - the number reader agrees with the C library's in the "C" locale: the same value to the bit,
//     read up to the same character, or an exponent beyond a double's range both report.

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "engine/PluginProcessor.h"
#include "params/DecimalText.h"
#include "params/ParamTable.h"

namespace
{
SurlaAudioProcessor* processor = nullptr;

void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** Whether the bytes are UTF-8 a host could hand over: every sequence whole, no zero byte. */
bool isWholeUtf8 (const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        const auto extra = lead == 0 ? -1 : lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead <= 0xf4 ? 3 : -1;
        if (extra < 0 || i + (size_t) extra >= size)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((bytes[i + (size_t) k] & 0xc0) != 0x80)
                return false;
        i += (size_t) extra + 1;
    }
    return true;
}

juce::String typedText (const char* bytes, size_t size)
{
    if (isWholeUtf8 (reinterpret_cast<const unsigned char*> (bytes), size))
        return juce::String::fromUTF8 (bytes, (int) size);

    std::vector<juce::juce_wchar> codePoints;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            codePoints.push_back ((juce::juce_wchar) (unsigned char) bytes[i]);
    codePoints.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
}

bool startsLikeAnotherNumber (const char* p, const char* end)
{
    // What strtod reads and a value text does not: leading space, "inf", "nan", hexadecimal.
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    if (p == end)
        return false;
    if (std::isspace ((unsigned char) *p) || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N')
        return true;
    return p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

/** The number reader against strtod on the same characters. */
void checkNumberReader (const std::string& text)
{
    const auto* begin = text.data();
    const auto* end = begin + text.size();
    const auto number = DecimalText::read (begin, end);
    require (number.stop >= begin && number.stop <= end);

    char* libraryStop = nullptr;
    errno = 0;
    const auto libraryValue = std::strtod (begin, &libraryStop);
    const auto libraryRange = errno == ERANGE;

    if (! number.hasNumber (begin))
    {
        require (std::fpclassify (number.value) == FP_ZERO && ! number.outOfRange);
        require (libraryStop == begin || startsLikeAnotherNumber (begin, end));
        return;
    }

    if (startsLikeAnotherNumber (begin, end))
        return;

    require (libraryStop == number.stop);
    if (number.outOfRange)
    {
        // Beyond a double's range both ways: too large is infinite, too small zero.
        require (libraryRange);
        require (std::fpclassify (number.value) == FP_ZERO || std::isinf (number.value));
        require (std::isinf (number.value) == std::isinf (libraryValue));
        require (std::signbit (number.value) == (*begin == '-'));
    }
    else
    {
        require (std::memcmp (&number.value, &libraryValue, sizeof (double)) == 0);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
    std::setlocale (LC_ALL, "C");
    processor = new SurlaAudioProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto& rows = SurlaParam::table();
    const auto index = (int) (data[0] % rows.size());
    auto& parameter = *processor->getParameters()[index];
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const auto text = typedText (bytes, size - 1);

    const auto value = parameter.getValueForText (text);
    require (std::isfinite (value) && value >= 0.0f && value <= 1.0f);

    const auto shown = parameter.getText (value, 1024);
    const auto again = parameter.getValueForText (shown);
    require (std::isfinite (again) && again >= 0.0f && again <= 1.0f);
    require (parameter.getText (again, 1024) == shown);

    // The reader takes the number wherever the text's leading letters end; the library's reader
    // is given the same characters.
    auto utf8 = text.toStdString();
    utf8.erase (0, std::min (utf8.size(), utf8.find_first_of ("+-.0123456789")));
    checkNumberReader (utf8);
    return 0;
}
