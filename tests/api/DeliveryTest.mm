#import "api/VREXCamera.h"

#import "api/detail/Retained.h"
#import "tests/api/support/ApiTest.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"

namespace quarn::testing {
namespace {

class DeliveryTest : public ApiTest {
protected:
    void TearDown() override {
        [XCTestProbe setAnswer:nil];
        ApiTest::TearDown();
    }
};

TEST_F(DeliveryTest, OnTheMainThreadRunsBeforeReturning) {
    __block bool ran = false;
    [VREXCamera onMainAsync:^{ ran = true; }];
    EXPECT_TRUE(ran);
}

TEST_F(DeliveryTest, FromAnotherThreadIsQueuedAndRunsInOrderOnTheMainLoop) {
    NSMutableArray* order = [NSMutableArray array];
    std::atomic<bool> queued{false};
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            [VREXCamera onMainAsync:^{
              EXPECT_TRUE([NSThread isMainThread]);
              [order addObject:@(i)];
            }];
        }
        queued = true;
    });
    producer.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ([order count], 0u);  // nothing runs until the main loop does
    ASSERT_TRUE(runMainLoopUntil([&] { return [order count] == 5; }));
    EXPECT_TRUE([order isEqualToArray:(@[ @0, @1, @2, @3, @4 ])]);
}

// Any answer of the probe makes delivery inline on any thread, whatever its truth value; no
// answer leaves it queued.
TEST_F(DeliveryTest, TestProbeAnsweringAnyValueMakesDeliveryInline) {
    struct Case {
        id answer;
        bool inlineExpected;
    };
    const Case cases[] = {{[NSNumber numberWithBool:YES], true},
                         {[NSNumber numberWithBool:NO], true},
                         {nil, false},
                         {@"no", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE([[c.answer description] UTF8String] ?: "nil");
        [XCTestProbe setAnswer:c.answer];
        EXPECT_EQ([VREXCamera isTesting], c.inlineExpected);
        std::atomic<bool> ran{false};
        std::atomic<bool>* const ranFlag = &ran;
        bool ranBeforeReturn = false;
        std::thread([&] {
            [VREXCamera onMainAsync:^{ *ranFlag = true; }];
            ranBeforeReturn = ran;
        }).join();
        EXPECT_EQ(ranBeforeReturn, c.inlineExpected);
        ASSERT_TRUE(runMainLoopUntil([&] { return ran.load(); }));
    }
}

TEST_F(DeliveryTest, InlineCallbackThatDeliversAgainDoesNotDeadlock) {
    [XCTestProbe setAnswer:[NSNumber numberWithBool:YES]];
    int depth = 0;
    int* const depthCount = &depth;
    std::thread([depthCount] {
        [VREXCamera onMainAsync:^{
          ++*depthCount;
          [VREXCamera onMainAsync:^{ ++*depthCount; }];
        }];
    }).join();
    EXPECT_EQ(depth, 2);
}

// A callback run inline that throws is logged and goes no further: the delivering thread goes
// on, the next callback still runs (the lock is free), and the thread ends cleanly.
TEST_F(DeliveryTest, AnInlineCallbackThatThrowsIsLoggedAndTheThreadGoesOn) {
    struct Case {
        char const* name;
        bool onMainThread;
        VREXVoidBlock thrower;
        char const* line;
    };
    Case const cases[] = {
        {"main thread, standard exception", true, ^{ throw std::runtime_error("callback failed"); },
         "VREXCamera onMainAsync: callback failed"},
        {"thread under test, other object", false, ^{ throw 7; }, "VREXCamera onMainAsync: Unknown internal error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        [XCTestProbe setAnswer:c.onMainThread ? nil : [NSNumber numberWithBool:YES]];
        filterChain::test::LogCapture::instance().take();
        std::atomic<bool> ranAfter{false};
        std::atomic<bool>* const ranFlag = &ranAfter;
        auto const deliver = [&] {
            [VREXCamera onMainAsync:c.thrower];
            [VREXCamera onMainAsync:^{ *ranFlag = true; }];
        };
        if (c.onMainThread) {
            deliver();
        } else {
            std::thread(deliver).join();
        }
        EXPECT_TRUE(ranAfter);
        auto const lines = filterChain::test::LogCapture::instance().take();
        EXPECT_NE(std::find(lines.begin(), lines.end(), filterChain::test::LogLine{"error", c.line}), lines.end());
    }
}

TEST_F(DeliveryTest, RunOnMainQueueSafelyReturnsAfterTheBlockRan) {
    __block bool ranOnMain = false;
    runOnMainQueueSafely(^{ ranOnMain = [NSThread isMainThread]; });
    EXPECT_TRUE(ranOnMain);

    std::atomic<bool> returned{false};
    std::atomic<bool> ran{false};
    std::atomic<bool>* const ranFlag = &ran;
    bool ranBeforeReturn = false;
    std::thread caller([&] {
        runOnMainQueueSafely(^{ *ranFlag = [NSThread isMainThread]; });
        ranBeforeReturn = ran;
        returned = true;
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(DeliveryTest, BackgroundQueueRunsOffTheMainThread) {
    std::atomic<int> result{0};
    std::atomic<int>* const resultSlot = &result;
    runOnBackgroundQueue(^{ *resultSlot = [NSThread isMainThread] ? 1 : 2; });
    ASSERT_TRUE(runMainLoopUntil([&] { return result.load() != 0; }));
    EXPECT_EQ(result.load(), 2);
}

// A queued callback and what it holds are released once it has run.
TEST_F(DeliveryTest, DeliveredCallbacksAreReleased) {
    int deallocs = 0;
    bool ran = false;
    bool* const ranFlag = &ran;
    @autoreleasepool {
        ApiTestDeallocCounter* counter = [[ApiTestDeallocCounter alloc] initWithCounter:&deallocs];
        api::detail::Retained<ApiTestDeallocCounter> held(counter);
        [counter release];
        std::thread([held, ranFlag] { [VREXCamera onMainAsync:^{ *ranFlag = held.get() != nil; }]; }).join();
    }
    EXPECT_EQ(deallocs, 0);  // the queued block still holds it
    ASSERT_TRUE(runMainLoopUntil([&] { return ran; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return deallocs == 1; }));
}

}  // namespace
}  // namespace quarn::testing
