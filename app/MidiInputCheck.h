// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

/** The standalone application's rule for MIDI inputs: an input is enabled automatically the
    first time this installation ever sees it, and never again, so an input the user turns off
    stays off across unplugging and restarts. Owned by SurlaStandaloneApp; message thread only.

    The identifiers seen so far live in the settings under "knownMidiInputs", one per line in the
    order first seen. The device listing is a function so that a test can supply the devices. */
class MidiInputCheck
{
public:
    using DeviceList = std::function<juce::Array<juce::MidiDeviceInfo>()>;
    using EnableInput = std::function<void (const juce::String& identifier)>;

    static constexpr const char* settingsKey = "knownMidiInputs";

    /** Lists the inputs with listDevices; by default the inputs present on the system. */
    explicit MidiInputCheck (DeviceList listDevices = [] { return juce::MidiInput::getAvailableDevices(); });

    /** Replaces the known identifiers with those stored in settings. Empty and white-space-only
        lines are dropped; a missing key means nothing is known. */
    void restore (const juce::PropertySet& settings);

    /** Lists the present inputs, calls enableInput once for each identifier never seen before (in
        list order, after all of them are recorded) and writes the known identifiers to settings.
        Identifiers compare exactly, case included; device names play no part.
        Returns the newly seen identifiers. */
    juce::StringArray check (juce::PropertySet& settings, const EnableInput& enableInput);

    /** Every identifier seen so far, in the order first seen. */
    const juce::StringArray& knownInputs() const noexcept { return known; }

    /** The settings value: the known identifiers joined with single line feeds, no trailing one. */
    juce::String storedValue() const;

private:
    DeviceList listDevices;
    juce::StringArray known;
};
