#pragma once

// Waiting for a future's answer in tests, with a generous hang guard.

#include <gtest/gtest.h>

#include <future>

#include "tests/support/Eventually.h"

namespace quarn::testing {

// The future's value; fails the test (and then waits on) when it is not ready within the
// guard.
template <typename T>
T answerOf(std::future<T>& future) {
    EXPECT_EQ(future.wait_for(generousDeadline), std::future_status::ready) << "no answer";
    return future.get();
}

}  // namespace quarn::testing
