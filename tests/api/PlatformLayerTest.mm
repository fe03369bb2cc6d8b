#import "api/platform/CGGeometry.h"
#import "api/platform/Dispatch.h"
#import "api/platform/UIColor.h"

#import "tests/api/support/ApiTest.h"

#include <thread>
#include <vector>

namespace quarn::testing {
namespace {

using PlatformLayerTest = ApiTest;

TEST_F(PlatformLayerTest, DispatchOnceRunsItsBlockOnceAcrossThreads) {
    dispatch_once_t once;
    int runs = 0;
    int* const runCount = &runs;
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&once, runCount] { dispatch_once(&once, ^{ ++*runCount; }); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(runs, 1);
}

// Asynchronous on the main thread too: the block runs on a later turn of the main loop, once.
TEST_F(PlatformLayerTest, MainQueueDispatchFromTheMainThreadRunsLaterAndOnce) {
    int runs = 0;
    int* const runCount = &runs;
    dispatch_async(dispatch_get_main_queue(), ^{ ++*runCount; });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return runs == 1; }));
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(runs, 1);
}

TEST_F(PlatformLayerTest, NullRectangleAndColours) {
    EXPECT_TRUE(CGRectIsNull(CGRectNull));
    EXPECT_FALSE(CGRectIsNull(CGRect{{0, 0}, {0, 0}}));

    CGFloat red = 0;
    CGFloat alpha = 0;
    UIColor* colour = [UIColor colorWithRed:0.25 green:0.5 blue:0.75 alpha:1];
    EXPECT_TRUE([colour getRed:&red green:NULL blue:NULL alpha:&alpha]);
    EXPECT_EQ(red, 0.25);
    EXPECT_EQ(alpha, 1.0);
}

}  // namespace
}  // namespace quarn::testing
