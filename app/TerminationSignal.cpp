// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/TerminationSignal.h"

#include <csignal>

namespace
{
constexpr int pollPeriodMs = 100;

volatile std::sig_atomic_t requested = 0;

extern "C" void onTerminationSignal (int);

extern "C" void onTerminationSignal (int)
{
    requested = 1;
    // A second request ends the process at once, as it would without this handler.
    std::signal (SIGTERM, SIG_DFL);
}
} // namespace

TerminationSignal::TerminationSignal (std::function<void()> onRequestToUse)
    : onRequest (std::move (onRequestToUse))
{
    requested = 0;
    std::signal (SIGTERM, onTerminationSignal);
    startTimer (pollPeriodMs);
}

TerminationSignal::~TerminationSignal()
{
    stopTimer();
    std::signal (SIGTERM, SIG_DFL);
}

void TerminationSignal::poll()
{
    if (requested == 0)
        return;

    requested = 0;
    onRequest();
}
