#import "api/platform/VREXBlockBox.h"

#import "api/detail/Retained.h"
#import "tests/api/support/ApiTest.h"

#include <string>

namespace quarn::testing {
namespace {

using BlockBoxTest = ApiTest;

TEST_F(BlockBoxTest, RunsItsBlockAndReleasesWhatTheBlockHolds) {
    __block int runs = 0;
    int deallocs = 0;
    @autoreleasepool {
        ApiTestDeallocCounter* counter = [[ApiTestDeallocCounter alloc] initWithCounter:&deallocs];
        api::detail::Retained<ApiTestDeallocCounter> held(counter);
        [counter release];
        VREXBlockBox* box = [[VREXBlockBox alloc] initWithBlock:^{
          EXPECT_NE(held.get(), nil);
          ++runs;
        }];
        [box run];
        [box run];
        EXPECT_EQ(deallocs, 0);
        [box release];
        EXPECT_EQ(deallocs, 0);  // the test's own holder still keeps it
    }
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(deallocs, 1);
}

// A block made in a frame that has returned: the box must hold a copy that left the stack,
// with its own copy of what the block captured.
VREXBlockBox* blockBoxFromReturnedFrame(std::string* seen) {
    std::string const captured = "captured text";
    VREXVoidBlock block = ^{ *seen = captured; };
    VREXBlockBox* box = [VREXBlockBox boxWithBlock:block];
    return box;
}

void blockBoxOverwriteStack() {
    volatile char scratch[4096];
    for (auto& byte : scratch) {
        byte = 0x5a;
    }
}

TEST_F(BlockBoxTest, HoldsACopyThatOutlivesTheFrameOfItsBlock) {
    std::string seen;
    VREXBlockBox* box = blockBoxFromReturnedFrame(&seen);
    blockBoxOverwriteStack();
    [box run];
    EXPECT_EQ(seen, "captured text");
}

TEST_F(BlockBoxTest, EmptyBoxRunsNothing) {
    [[VREXBlockBox boxWithBlock:nil] run];
}

}  // namespace
}  // namespace quarn::testing
