// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/LaunchRelay.h"

namespace
{
// How long a refused launch waits to reach the running copy before it gives up.
constexpr int sendTimeoutMs = 1000;
} // namespace

LaunchRelay::LaunchRelay (const juce::String& pipePath)
{
    // The listening end reads with its own write end open, so it outlives every sender.
    juce::File (pipePath).getParentDirectory().createDirectory();
    createPipe (pipePath, -1);
}

LaunchRelay::~LaunchRelay()
{
    disconnect();
}

void LaunchRelay::send (const juce::String& pipePath, const juce::String& message)
{
    struct Sender : juce::InterprocessConnection
    {
        Sender()
            : juce::InterprocessConnection (false)
        {
        }
        ~Sender() override { disconnect(); }
        void connectionMade() override {}
        void connectionLost() override {}
        void messageReceived (const juce::MemoryBlock&) override {}
    };

    Sender sender;
    if (sender.connectToPipe (pipePath, sendTimeoutMs))
        sender.sendMessage (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

void LaunchRelay::messageReceived (const juce::MemoryBlock& message)
{
    juce::MessageManager::getInstance()->deliverBroadcastMessage (message.toString());
}
