// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/TerminationSignal.h"

#include <csignal>

namespace
{
/** The action SIGTERM has now, looked at without changing it. */
void (*currentAction()) (int)
{
    const auto action = std::signal (SIGTERM, SIG_IGN);
    std::signal (SIGTERM, action);
    return action;
}
} // namespace

TEST (TerminationSignal, ASigtermBecomesOneQuitRequestAndASecondOneEndsTheProcess)
{
    int requests = 0;
    TerminationSignal signal ([&requests] { ++requests; });
    signal.poll();
    EXPECT_EQ (requests, 0);
    EXPECT_NE (currentAction(), SIG_DFL);

    // Without the handler this would end the test run.
    ASSERT_EQ (std::raise (SIGTERM), 0);
    signal.poll();
    signal.poll();
    EXPECT_EQ (requests, 1);
    EXPECT_EQ (currentAction(), SIG_DFL);
}

TEST (TerminationSignal, GoneItLeavesSigtermToItsDefaultAction)
{
    {
        TerminationSignal signal ([] {});
        EXPECT_NE (currentAction(), SIG_DFL);
    }
    EXPECT_EQ (currentAction(), SIG_DFL);
}
