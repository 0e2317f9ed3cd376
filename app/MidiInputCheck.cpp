// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/MidiInputCheck.h"

// Keeps a list of MIDI input identifiers that grows with each check(). Call restore() before the
// first check(): otherwise stored inputs count as new, are enabled again, and the stored list is
// overwritten.
MidiInputCheck::MidiInputCheck (DeviceList listDevicesToUse)
    : listDevices (std::move (listDevicesToUse))
{
}

void MidiInputCheck::restore (const juce::PropertySet& settings)
{
    auto lines = juce::StringArray::fromLines (settings.getValue (settingsKey));
    lines.removeEmptyStrings (true);
    known = std::move (lines);
}

juce::StringArray MidiInputCheck::check (juce::PropertySet& settings, const EnableInput& enableInput)
{
    juce::StringArray newlySeen;

    for (const auto& device : listDevices())
    {
        // Recording inside the loop means an identifier listed twice in one pass is still enabled
        // once.
        if (! known.contains (device.identifier))
        {
            known.add (device.identifier);
            newlySeen.add (device.identifier);
        }
    }

    for (const auto& identifier : newlySeen)
        enableInput (identifier);

    // Written on every tick; the settings store only marks itself changed when the value differs.
    settings.setValue (settingsKey, storedValue());
    return newlySeen;
}

juce::String MidiInputCheck::storedValue() const
{
    return known.joinIntoString ("\n");
}
