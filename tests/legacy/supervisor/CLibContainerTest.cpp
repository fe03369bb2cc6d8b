/*
 * Checks the base container that the supervisor's lists hold: its name, its state and its open
 * count. Lock raises the count and Release lowers it, and the count decides what destruction logs
 * and when WaitUntilOpenCountAtMost returns. The log checks read the lines that LogCapture has
 * collected.
 */
#include "legacy/supervisor/CLibContainer.h"

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"

namespace {

using VREX::CLibContainer;
using supvtest::LogCapture;

class CLibContainerTest : public supvtest::LoggingTest {};

TEST_F(CLibContainerTest, NewContainerIsUnnamedCreatedAndUnsupported) {
    CLibContainer lib;
    EXPECT_EQ(lib.GetState(), CLibContainer::CREATED);
    EXPECT_EQ(lib.GetOpenCount(), 0);
    // Starts as null so that the check after the call shows that a refused GetName leaves no
    // pointer behind.
    char* name = nullptr;
    EXPECT_EQ(lib.GetName(&name), ERR_BAD_DATA);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(lib.Init(), ERR_UNSUPPORTED);
    EXPECT_EQ(lib.Start(), ERR_UNSUPPORTED);
    EXPECT_EQ(lib.Stop(), ERR_UNSUPPORTED);
    EXPECT_EQ(lib.Unload(), ERR_UNSUPPORTED);
}

TEST_F(CLibContainerTest, GetNameHandsOutAnIndependentCopy) {
    CLibContainer lib;
    char original[] = "measureCorrection";
    EXPECT_EQ(lib.SetName(original), ERR_OK);
    original[0] = 'X';  // the container keeps its own copy
    char* name = nullptr;
    ASSERT_EQ(lib.GetName(&name), ERR_OK);
    // The copy belongs to the caller and is an array, hence the unique_ptr of char[]. The name
    // pointer stays usable as long as this owner lives.
    const std::unique_ptr<char[]> own(name);
    EXPECT_STREQ(name, "measureCorrection");
    name[0] = 'Y';  // and hands out another one
    char* again = nullptr;
    ASSERT_EQ(lib.GetName(&again), ERR_OK);
    EXPECT_STREQ(std::unique_ptr<char[]>(again).get(), "measureCorrection");
}

// UNDEFINED is state 0, so the last check shows that the out-of-range value 11 falls back to that
// name.
TEST_F(CLibContainerTest, StateNamesFollowTheirValues) {
    EXPECT_STREQ(CLibContainer::StateName(CLibContainer::UNDEFINED), "UNDEFINED");
    EXPECT_STREQ(CLibContainer::StateName(CLibContainer::STOP_FAILED_SUSPENDED), "STOP_FAILED_SUSPENDED");
    EXPECT_STREQ(CLibContainer::StateName(CLibContainer::UNLOAD_FAILED), "UNLOAD_FAILED");
    EXPECT_STREQ(CLibContainer::StateName(static_cast<CLibContainer::STATE_T>(11)), "UNDEFINED");
}

// Release neither refuses nor stops at zero: the count really becomes -1, the call still answers
// ERR_OK, and one line at level 1 reports it.
TEST_F(CLibContainerTest, ReleaseBelowZeroLogsOnce) {
    CLibContainer lib;
    lib.SetName("probe");
    EXPECT_EQ(lib.Release(), ERR_OK);
    EXPECT_EQ(lib.GetOpenCount(), -1);
    const auto lines = LogCapture::lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1u);
    EXPECT_EQ(lines[0].text, "ULONG VREX::CLibContainer::Release()Open count -1 is < 0 for probe");
}

// The rows end with open counts of 2, 0 and -1. Just the count of 2 makes the destructor log; a
// negative count is reported by Release and not a second time here.
TEST_F(CLibContainerTest, DestructionLogsOnlyWhenHoldersRemain) {
    struct Case { int locks; int releases; int expectedLines; };
    const Case cases[] = {{2, 0, 1}, {0, 0, 0}, {0, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "locks " << c.locks << ", releases " << c.releases);
        {
            // Lives in an inner block so that its destructor has run before the log is read.
            CLibContainer lib;
            lib.SetName("held");
            for (int i = 0; i < c.locks; ++i)
                lib.Lock();
            for (int i = 0; i < c.releases; ++i)
                lib.Release();
            // Removes the line that Release wrote in the row with the count of -1, so that what is
            // counted afterwards comes from the destructor.
            LogCapture::clear();
        }
        EXPECT_EQ(LogCapture::count("not released"), c.expectedLines);
        if (c.expectedLines == 1) {
            EXPECT_TRUE(LogCapture::has(2, "Container 'held' not released, open counter is 2"));
        }
    }
}

// Two locks and one release leave a count of 1, above the limit of 0, so the waiter cannot be done
// yet, however late its thread starts. The second release brings the count to 0 and must wake it.
// The future is destroyed before the container, and its destructor joins the thread, so the waiter
// never outlives what it uses.
TEST_F(CLibContainerTest, WaitForOpenCountWakesOnRelease) {
    CLibContainer lib;
    lib.Lock();
    lib.Lock();
    auto waiter = std::async(std::launch::async, [&] { lib.WaitUntilOpenCountAtMost(0); });
    lib.Release();
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    lib.Release();
    EXPECT_EQ(waiter.wait_for(supvtest::kDeadline), std::future_status::ready);
}

}  // namespace
