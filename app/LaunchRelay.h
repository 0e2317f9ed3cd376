// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

/** Carries a refused second launch's command line to the running copy of the application on
    systems where the framework's single-instance message has no transport (its broadcast is
    empty on Linux). The running copy listens on a named pipe and hands each message on as the
    framework's own broadcast, so that the framework calls anotherInstanceStarted as it does
    elsewhere. Owned by SurlaStandaloneApp; messages arrive on the message thread. */
class LaunchRelay : private juce::InterprocessConnection
{
public:
    /** True where the framework itself cannot tell the running copy of a second launch. */
    static constexpr bool needed =
#if JUCE_LINUX || JUCE_BSD
        true;
#else
        false;
#endif

    /** Starts listening on the pipe at pipePath, an absolute path in a folder of the user's own
        (in the running copy); the folder is created if need be. */
    explicit LaunchRelay (const juce::String& pipePath);
    ~LaunchRelay() override;

    /** Sends message to the copy listening on pipePath, if there is one; gives up silently. */
    static void send (const juce::String& pipePath, const juce::String& message);

private:
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived (const juce::MemoryBlock& message) override;
};
