// SPDX-License-Identifier: AGPL-3.0-or-later
#include "Interruption.h"

#include <csignal>

namespace
{
// The handler only stores to a sig_atomic_t, as C++ permits in a signal handler, and requested()
// polls it; nothing clears it.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt (int)
{
    interrupted = 1;
}
} // namespace

namespace Interruption
{
void listen()
{
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
}

bool requested()
{
    return interrupted != 0;
}
} // namespace Interruption
