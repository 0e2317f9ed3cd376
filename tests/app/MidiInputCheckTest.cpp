// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/MidiInputCheck.h"

namespace
{
/** The machine as the MIDI check sees it: the inputs plugged in, the inputs the device manager
    has enabled (which the user may change), and the settings file's values. */
struct MidiRig
{
    // Read afresh through the callback given in start(), so a test can plug and unplug while a
    // check is running.
    juce::Array<juce::MidiDeviceInfo> present;
    juce::StringArray enabled;
    juce::PropertySet settings;

    void plug (const juce::String& name, const juce::String& identifier)
    {
        present.add ({ name, identifier });
    }

    void unplug (const juce::String& identifier)
    {
        // Matches by identifier alone and removes every entry that carries it, whatever its name.
        present.removeIf ([&] (const auto& device) { return device.identifier == identifier; });
    }

    /** A fresh check as the application builds it at start-up, already restored from settings. */
    std::unique_ptr<MidiInputCheck> start()
    {
        // The callback holds a pointer to this rig, so the rig must stay in place and outlive the
        // check.
        auto check = std::make_unique<MidiInputCheck> ([this] { return present; });
        check->restore (settings);
        return check;
    }

    juce::StringArray tick (MidiInputCheck& check)
    {
        // The returned list tells what this tick enabled, while `enabled` gathers the state over
        // all ticks. Adding without duplicates mirrors a device manager, where enabling an input
        // twice changes nothing.
        return check.check (settings, [this] (const juce::String& identifier)
                            { enabled.addIfNotAlreadyThere (identifier); });
    }

    // The fallback tells a value that was never written from one written as empty.
    juce::String stored() const { return settings.getValue (MidiInputCheck::settingsKey, "<missing>"); }
};

juce::StringArray list (std::initializer_list<const char*> items)
{
    juce::StringArray result;
    for (auto* item : items)
        result.add (item);
    return result;
}
} // namespace

TEST (MidiInputCheck, FirstStartEnablesEveryPresentInputAndStoresThemInDeviceListOrder)
{
    MidiRig rig;
    rig.plug ("Keystation 49", "24-0");
    rig.plug ("Pad Controller", "20-0");

    auto check = rig.start();
    // 24-0 comes first although it sorts after 20-0, which shows that the device list's order is
    // kept.
    EXPECT_EQ (rig.tick (*check), list ({ "24-0", "20-0" }));
    EXPECT_EQ (rig.enabled, list ({ "24-0", "20-0" }));
    EXPECT_EQ (rig.stored(), "24-0\n20-0");
}

TEST (MidiInputCheck, KnownInputTheUserDisabledStaysDisabledAfterARestart)
{
    MidiRig rig;
    rig.plug ("Keystation 49", "24-0");
    rig.plug ("Pad Controller", "20-0");
    // This check is gone at the end of the statement, so the restarted one can know the inputs
    // only from the settings.
    rig.tick (*rig.start());

    // The user's choice changes only the enabled list. The stored list still names 20-0, and being
    // known is what keeps it from being enabled again.
    rig.enabled.removeString ("20-0");
    auto restarted = rig.start();
    EXPECT_TRUE (rig.tick (*restarted).isEmpty());
    EXPECT_EQ (rig.enabled, list ({ "24-0" }));
    EXPECT_EQ (rig.stored(), "24-0\n20-0");
}

TEST (MidiInputCheck, InputPluggedInWhileRunningIsEnabledOnTheNextTickAndAppended)
{
    MidiRig rig;
    rig.plug ("Keystation 49", "24-0");
    auto check = rig.start();
    rig.tick (*check);

    rig.plug ("Drum Pads", "28-0");
    EXPECT_EQ (rig.tick (*check), list ({ "28-0" }));
    EXPECT_EQ (rig.enabled, list ({ "24-0", "28-0" }));
    EXPECT_EQ (rig.stored(), "24-0\n28-0");
}

TEST (MidiInputCheck, UnpluggedInputStaysKnownAndIsNotEnabledAgainWhenReplugged)
{
    MidiRig rig;
    rig.plug ("Keystation 49", "24-0");
    rig.plug ("Drum Pads", "28-0");
    auto check = rig.start();
    rig.tick (*check);
    rig.enabled.removeString ("28-0");

    rig.unplug ("28-0");
    // This tick has to run while the input is absent. Without it the check would never see the
    // gap, and the replugging below would prove nothing.
    rig.tick (*check);
    EXPECT_EQ (rig.stored(), "24-0\n28-0");

    rig.plug ("Drum Pads", "28-0");
    EXPECT_TRUE (rig.tick (*check).isEmpty());
    EXPECT_EQ (rig.enabled, list ({ "24-0" }));
    EXPECT_EQ (check->knownInputs(), list ({ "24-0", "28-0" }));
}

TEST (MidiInputCheck, IdentifiersAreComparedExactlyAndNamesPlayNoPart)
{
    MidiRig rig;
    // One identifier is known beforehand. Of the four devices, two carry it under different names
    // and are skipped. The other two differ from it only in case or in a trailing space, and both
    // count as new.
    rig.settings.setValue (MidiInputCheck::settingsKey, "usb-keys");
    rig.plug ("Keys", "usb-keys");
    rig.plug ("Keys", "USB-Keys");
    rig.plug ("Renamed keys", "usb-keys");
    rig.plug ("Keys", "usb-keys ");

    EXPECT_EQ (rig.tick (*rig.start()), list ({ "USB-Keys", "usb-keys " }));
    EXPECT_EQ (rig.stored(), "usb-keys\nUSB-Keys\nusb-keys ");
}

TEST (MidiInputCheck, StoredValueIsCleanedOfBlankLinesOnReadAndRewrittenOnTheNextTick)
{
    struct Case
    {
        const char* stored;
        const char* rewritten;
    };
    // Lines holding only white space are dropped and CR LF is read as one line break, but spaces
    // around an identifier stay, as the last case shows.
    const Case cases[] {
        { "", "" },
        { "\n\n", "" },
        { " \t\n  ", "" },
        { "24-0\n\n20-0\n", "24-0\n20-0" },
        { "\n  \n24-0\n\t\n", "24-0" },
        { "24-0\r\n\r\n20-0", "24-0\n20-0" },
        { " 24-0 \n20-0", " 24-0 \n20-0" },
    };

    for (const auto& c : cases)
    {
        // Line breaks are escaped so that each case shows on one line in a failure message.
        SCOPED_TRACE (juce::String (c.stored).replace ("\n", "\\n").replace ("\r", "\\r").toStdString());
        MidiRig rig;
        rig.settings.setValue (MidiInputCheck::settingsKey, c.stored);
        auto check = rig.start();
        // No device is plugged in, so a stored identifier alone must enable nothing. The tick only
        // rewrites the value.
        EXPECT_TRUE (rig.tick (*check).isEmpty());
        EXPECT_EQ (rig.stored(), c.rewritten);
        EXPECT_TRUE (rig.enabled.isEmpty());
    }
}

TEST (MidiInputCheck, EveryTickWritesTheValueEvenWithNoInputsAtAll)
{
    MidiRig rig;
    auto check = rig.start();
    // Restoring only reads. The first tick is what writes the key.
    EXPECT_EQ (rig.stored(), "<missing>");
    rig.tick (*check);
    EXPECT_TRUE (rig.settings.containsKey (MidiInputCheck::settingsKey));
    EXPECT_EQ (rig.stored(), "");
}

TEST (MidiInputCheck, RestoreReplacesTheKnownListRatherThanAddingToIt)
{
    MidiRig rig;
    rig.plug ("Keys", "24-0");
    auto check = rig.start();
    rig.tick (*check);

    // The settings change behind the running check, which still knows 24-0. Restoring must drop
    // that one, not merge the two lists.
    rig.settings.setValue (MidiInputCheck::settingsKey, "20-0");
    check->restore (rig.settings);
    EXPECT_EQ (check->knownInputs(), list ({ "20-0" }));
    EXPECT_EQ (check->storedValue(), "20-0");
}
