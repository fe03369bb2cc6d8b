#include "core/utilities/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets at least `span` of steady-clock time pass.
void letPass(Clock::duration span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
        std::this_thread::yield();
    }
}

TEST(Stopwatch, StartsStoppedAtZero) {
    quarn::Stopwatch watch;
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsed(), Clock::duration::zero());
}

TEST(Stopwatch, ResumesWhereItStopped) {
    const auto outerStart = Clock::now();
    quarn::Stopwatch watch;
    watch.start();
    letPass(10ms);
    watch.stop();
    const auto afterFirst = watch.elapsed();
    letPass(10ms);  // not counted: the stopwatch is stopped
    EXPECT_EQ(watch.elapsed(), afterFirst);
    watch.start();
    watch.start();  // no effect while running
    letPass(10ms);
    watch.stop();
    watch.stop();  // no effect while stopped
    const auto outerElapsed = Clock::now() - outerStart;

    EXPECT_GE(watch.elapsed(), 20ms);
    EXPECT_LE(watch.elapsed(), outerElapsed - 10ms);

    watch.reset();
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsed(), Clock::duration::zero());
}

TEST(Stopwatch, ResetKeepsARunningStopwatchRunningFromZero) {
    quarn::Stopwatch watch;
    watch.restart();
    letPass(20ms);
    const auto beforeReset = Clock::now();
    watch.reset();
    EXPECT_TRUE(watch.isRunning());
    const auto elapsed = watch.elapsed();
    EXPECT_LE(elapsed, Clock::now() - beforeReset);
}

TEST(Stopwatch, RestartRunsFromZero) {
    quarn::Stopwatch watch;
    watch.start();
    letPass(20ms);
    watch.stop();
    const auto beforeRestart = Clock::now();
    watch.restart();
    EXPECT_TRUE(watch.isRunning());
    const auto elapsed = watch.elapsed();
    EXPECT_LE(elapsed, Clock::now() - beforeRestart);
}

}  // namespace
