/*
 * Checks that a scope guard runs its callable once when the scope ends, normally or by exception,
 * that an early execute() uses that run up, and that dismiss() cancels it.
 */
#include "quarn/tools/OnScopeExit.h"

#include <gtest/gtest.h>

TEST(OnScopeExit, RunsActionExactlyOnce) {
    int runs = 0;
    {
        quarn::OnScopeExit guard([&runs] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);

    runs = 0;
    {
        quarn::OnScopeExit guard([&runs] { ++runs; });
        guard.execute();
        // The second call and the destructor must both find the action spent.
        guard.execute();
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);
}

TEST(OnScopeExit, DismissedGuardDoesNotRun) {
    int runs = 0;
    {
        quarn::OnScopeExit guard([&runs] { ++runs; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 0);
}

TEST(OnScopeExit, RunsWhenScopeIsLeftByException) {
    int runs = 0;
    try {
        quarn::OnScopeExit guard([&runs] { ++runs; });
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runs, 1);
}
