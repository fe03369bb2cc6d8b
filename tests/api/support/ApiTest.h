#pragma once

// Support of the Objective-C interface's tests: a fixture that gives every test its own
// autorelease pool, running the main loop until a condition holds, and a dealloc counter.

#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace quarn::testing {

// Each test runs inside an autorelease pool, drained when the test ends.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
    void TearDown() override { [pool_ drain]; }

private:
    NSAutoreleasePool* pool_ = nil;
};

// Runs the calling (main) thread's run loop until `condition` holds; false when the hang guard
// ran out first.
inline bool runMainLoopUntil(std::function<bool()> const& condition,
                             std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        @autoreleasepool {
            [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                                     beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
        }
    }
    return true;
}

}  // namespace quarn::testing

// Counts its deallocations, to show that an object a test gave away has been released.
@interface ApiTestDeallocCounter : NSObject {
@private
    int* counter_;
}
- (instancetype)initWithCounter:(int*)counter;
@end

// Stands in for the platform test framework's probe, which the interface looks up by name;
// `answer` is what it gives for "isTesting" (nil: no value).
@interface XCTestProbe : NSObject
+ (void)setAnswer:(id)answer;
+ (id)isTesting;
@end
