// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Turns a request to end the process (SIGTERM: `kill`, a desktop session or a service manager
    stopping the program) into the application's own quit sequence, so that the sound is saved
    as on any other quit; the framework itself only catches an interrupt (SIGINT, Ctrl+C). A
    second SIGTERM while the first is being handled ends the process at once, as it would
    without this class.

    One at a time, owned by SurlaStandaloneApp. The signal only raises a flag; the callback runs
    on the message thread, at the next look (every 100 ms). */
class TerminationSignal : private juce::Timer
{
public:
    /** Takes over SIGTERM until destroyed, when its default action returns. */
    explicit TerminationSignal (std::function<void()> onRequest);
    ~TerminationSignal() override;

    /** Calls onRequest once if SIGTERM arrived since the last look. */
    void poll();

private:
    void timerCallback() override { poll(); }

    std::function<void()> onRequest;
};
