// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the offline renders' MIDI file reader on arbitrary bytes. Whatever the bytes, the
// reader either fails with a message or hands back a non-empty list of events in playback order,
// each at a finite, non-negative time in seconds.

#include <cmath>
#include <cstdlib>

#include "FuzzTarget.h"
#include "offline/MidiInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream input (data, size, false);
    std::vector<juce::MidiMessage> events;
    const auto result = MidiInput::readStream (input, "input", events);

    if (result.failed())
    {
        if (result.getErrorMessage().isEmpty())
            std::abort();
        return 0;
    }

    if (events.empty())
        std::abort();

    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto time = events[i].getTimeStamp();
        if (! std::isfinite (time) || time < 0.0)
            std::abort();
        if (i > 0 && time < events[i - 1].getTimeStamp())
            std::abort();
    }

    return 0;
}
